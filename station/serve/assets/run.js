// The live part of the run page: drawn from the server's snapshots
// (/events), every value set as text, never as markup.
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  let current = null;
  let receivedAt = 0;
  // The station's texts for this page and its settings (in the page).
  let settings = { texts: {}, sound: false };

  // A text of the page, its {name}s filled from values.
  function t(key, values) {
    const text = settings.texts[key] !== undefined ? settings.texts[key] : key;
    return text.replace(/\{([a-z_]+)\}/g, (whole, name) =>
      values && values[name] !== undefined ? String(values[name]) : whole);
  }

  // Each outcome's headline, look and sound: green and red are verdicts on
  // the unit; what did not judge it says so, in neither.
  const VERDICTS = {
    PASS: ['pass', 'unit-pass', 'pass'],
    FAIL: ['fail', 'unit-fault', 'fail'],
    TIMEOUT: ['timeout', 'unit-fault', 'fail'],
    ERROR: ['error', 'not-tested', 'not-tested'],
    ABORTED: ['aborted', 'not-tested', 'not-tested'],
  };

  // The verdict heard: rising for PASS, low and long for a unit fault, two
  // level tones for NOT TESTED. Each kind played is kept in
  // window.panelSounds, also where the browser gives no audio.
  const TONES = {
    pass: [['sine', 660, 0, 0.12], ['sine', 880, 0.14, 0.2]],
    fail: [['square', 200, 0, 0.6]],
    'not-tested': [['triangle', 440, 0, 0.15], ['triangle', 440, 0.25, 0.15]],
  };
  window.panelSounds = [];
  let audio = null;
  function sound(kind) {
    if (!settings.sound) return;
    window.panelSounds.push(kind);
    try {
      audio = audio || new (window.AudioContext || window.webkitAudioContext)();
      if (audio.state === 'suspended') audio.resume().catch(() => {});
      for (const [wave, frequency, at, length] of TONES[kind]) {
        const oscillator = audio.createOscillator();
        const gain = audio.createGain();
        oscillator.type = wave;
        oscillator.frequency.value = frequency;
        gain.gain.value = 0.2;
        oscillator.connect(gain).connect(audio.destination);
        oscillator.start(audio.currentTime + at);
        oscillator.stop(audio.currentTime + at + length);
      }
    } catch (e) { /* no audio here: the screen still shows the verdict */ }
  }

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function clock(ms) {
    const s = Math.floor(ms / 1000);
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }

  function tick() {
    if (!current || (current.state !== 'running' && current.state !== 'finished')) { $('time').textContent = ''; return; }
    let ms = current.elapsed_ms || 0;
    if (current.state === 'running') ms += Date.now() - receivedAt;
    $('time').textContent = clock(ms);
  }

  function ordinal(n) {
    const teen = n % 100 >= 11 && n % 100 <= 13;
    return n + (teen ? 'th' : ['th', 'st', 'nd', 'rd'][n % 10] || 'th');
  }

  // "2nd attempt \u2013 1st: FAIL": which try this is, and how the earlier went.
  function attemptText(s) {
    if (!s.attempt) return '';
    const earlier = (s.earlier || []).map((outcome, i) => t('earlier', { nth: ordinal(i + 1), n: i + 1, outcome }));
    return t('attempt', { nth: ordinal(s.attempt), n: s.attempt }) +
      (earlier.length ? ' \u2013 ' + earlier.join(', ') : '');
  }

  // A verdict or a refusal new to this page ends what an earlier message said.
  function verdictArrived(s) {
    if (s.state !== 'finished' && s.state !== 'refused') return false;
    return !current || current.state !== s.state || current.run_id !== s.run_id || current.refusal !== s.refusal;
  }

  function render(s) {
    if (verdictArrived(s)) {
      say('');
      // Heard only as it happens, not on opening the page.
      if (current) sound(s.state === 'refused' ? 'not-tested' : (VERDICTS[s.outcome] || VERDICTS.ERROR)[2]);
    }
    current = s;
    receivedAt = Date.now();
    const live = $('live');
    live.dataset.state = s.state;
    live.dataset.runId = s.run_id || '';
    const verdict = $('verdict');
    let scanned = '';
    let reason = '';
    let instruction = '';
    if (s.state === 'finished') {
      const [headline, look] = VERDICTS[s.outcome] || VERDICTS.ERROR;
      verdict.className = 'verdict ' + s.outcome + ' ' + look;
      verdict.textContent = t(headline);
      instruction = s.instruction || '';
    } else if (s.state === 'refused') {
      verdict.className = 'verdict not-tested';
      verdict.textContent = t('not_tested');
      scanned = t('scanned', { serial: s.serial });
      reason = t('refused', { reason: s.reason });
    } else if (s.state === 'running') {
      verdict.className = 'verdict RUNNING';
      verdict.textContent = t(s.stopping ? 'stopping' : (s.phase === 'listing' ? 'starting' : 'running'));
    } else {
      verdict.className = 'verdict';
      verdict.textContent = '';
    }
    $('scanned').textContent = scanned;
    $('reason').textContent = reason;
    $('instruction').textContent = instruction;
    const running = s.state === 'running';
    $('start-button').disabled = running;
    $('serial').readOnly = running;
    $('lock').textContent = running ? t('locked') : '';
    const noRun = s.state === 'idle' || s.state === 'refused';
    $('unit').textContent = s.state === 'refused' ? '' : s.state === 'idle' ? t('scan_to_start') :
      t('unit', { serial: s.serial, plan: s.plan, operator: s.operator }) + (s.detail ? ' \u00b7 ' + s.detail : '');
    const central = s.central;
    $('central').textContent = !central ? '' :
      central.waiting === null ? t('central_error', { error: central.last_error }) :
      central.waiting === 0 ? t('central_sent') :
      central.last_error ? t('central_waiting_error', { count: central.waiting, error: central.last_error }) :
      t(central.waiting === 1 ? 'central_waiting_one' : 'central_waiting', { count: central.waiting });
    const alarm = s.alarm;
    const alarms = alarm ? [t('alarm', { count: alarm.count, 'case': alarm['case'] })] : [];
    for (const b of s.blocked || []) alarms.push(t('alarm_blocked', { plan: b.plan, serial: b.serial, why: b.why }));
    $('alarm').textContent = alarms.join(' \u00b7 ');
    const total = s.total || (s.cases ? s.cases.length : 0);
    const done = s.done || 0;  // cases that ran, of those listed
    $('progress').max = Math.max(total, 1);
    $('progress').value = done;
    $('count').textContent = noRun ? '' : done + ' / ' + total;
    $('attempt').textContent = noRun ? '' : attemptText(s);
    const list = $('cases');
    list.replaceChildren();
    const programs = s.programs || [];
    // Several programs may hold cases of the same name: each under its own
    // heading, and one that never started says so.
    const headed = programs.length > 1;
    const groups = headed ? programs.map((p) => p.index) : [null];
    for (const index of groups) {
      if (headed) {
        const p = programs[index];
        const li = element('li', 'program' + (p.status === 'not-run' ? ' not-run' : ''),
          t(p.status === 'not-run' ? 'program_not_run' : 'program',
            { number: index + 1, count: programs.length, name: p.name }));
        li.setAttribute('role', 'heading');
        li.setAttribute('aria-level', '3');
        li.dataset.program = index;
        list.appendChild(li);
      }
      for (const c of s.cases || []) {
        if (headed && c.program !== index) continue;
        const li = element('li', c.status, c.name);
        li.dataset.status = c.status;
        list.appendChild(li);
      }
    }
    const failures = $('failures');
    failures.replaceChildren();
    for (const f of s.failures || []) {
      const box = element('div', 'failure');
      box.appendChild(element('h3', '', f.case + ' (' + f.program + ')'));
      const where = f.file ? f.file + ':' + f.line + '\n' : '';
      if (where || f.text) box.appendChild(element('pre', 'failure-text', where + f.text));
      if (f.failing_call) box.appendChild(element('p', 'failing-call', t('failing_call', { call: f.failing_call })));
      failures.appendChild(box);
    }
    if (s.state === 'finished' && s.run_id) {
      const p = element('p', 'record');
      const a = element('a', '', t('record_link'));
      a.href = '/runs/' + encodeURIComponent(s.run_id);
      p.appendChild(a);
      failures.appendChild(p);
    }
    $('stop').disabled = s.state !== 'running' || !s.run_id || s.stopping;
    tick();
  }

  async function post(url, body) {
    const response = await fetch(url, {
      method: 'POST', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body || {}),
    });
    let answer = {};
    try { answer = await response.json(); } catch (e) { /* no body */ }
    return { ok: response.ok, status: response.status, answer };
  }

  function say(text) { $('message').textContent = text || ''; }

  document.addEventListener('DOMContentLoaded', () => {
    settings = JSON.parse($('page-settings').textContent);
    const operator = $('operator');
    // No choice where each plan has its serials: the serial chooses.
    const plan = $('plan');
    operator.value = localStorage.getItem('operator') || '';
    const savedPlan = localStorage.getItem('plan');
    if (plan && savedPlan && [...plan.options].some((o) => o.value === savedPlan)) plan.value = savedPlan;
    $('serial').focus();

    $('start').addEventListener('submit', async (event) => {
      event.preventDefault();
      if (current && current.state === 'running') { $('serial').value = ''; return; }
      const serial = $('serial').value.trim();
      localStorage.setItem('operator', operator.value);
      if (plan) localStorage.setItem('plan', plan.value);
      if (!operator.value) { say(t('operator_first')); operator.focus(); return; }
      const wasRunning = current && current.state === 'running';
      const request = { serial, operator: operator.value };
      if (plan) request.plan = plan.value;
      const { ok, status, answer } = await post('/api/runs', request);
      // A refused serial is shown large, as the verdict's replacement.
      say(ok || (status === 400 && !wasRunning) ? '' : answer.error || t('not_started'));
      $('serial').value = '';
      $('serial').focus();
    });

    $('stop').addEventListener('click', async () => {
      if (!current || !current.run_id) return;
      const { ok, answer } = await post('/api/runs/' + encodeURIComponent(current.run_id) + '/stop');
      say(ok ? '' : answer.error || t('not_stopped'));
      $('serial').focus();
    });

    const events = new EventSource('/events');
    events.addEventListener('snapshot', (event) => render(JSON.parse(event.data)));
    events.onerror = () => say(events.readyState === EventSource.CLOSED ? t('no_connection') : '');
    setInterval(tick, 500);
  });
})();
