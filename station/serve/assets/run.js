// The live part of the run page: drawn from the server's snapshots
// (/events), every value set as text, never as markup.
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  let current = null;
  let receivedAt = 0;
  // Which runs this tab started, and which it was refused for (another
  // operator's: shown so, and never heard).
  const mine = new Set();
  const foreign = new Set();
  let foreignNext = false;  // refused before the other run's id was seen
  let starting = null;      // the serial whose start this tab has asked for
  let watched = null;       // the run last shown: its record is read when the station is back
  let local = null;         // a refusal of this page's own shown over the last verdict: {scanned, reason}
  // The station is taken as gone after this long without a word (it
  // beats every second), so that it is said within 5 s; the stream is
  // opened again with backoff.
  const LOST_AFTER_MS = 4000;
  let lost = false;
  let lastHeard = Date.now();
  let events = null;
  let retryMs = 1000;
  let retryTimer = null;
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
    // A scan the page refused: three short high beeps, like no verdict.
    refused: [['square', 1200, 0, 0.07], ['square', 1200, 0.12, 0.07], ['square', 1200, 0.24, 0.07]],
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
    if (lost || !current || current.from_records || (current.state !== 'running' && current.state !== 'finished')) { $('time').textContent = ''; return; }
    let ms = current.elapsed_ms || 0;
    if (current.state === 'running') ms += Date.now() - receivedAt;
    $('time').textContent = clock(ms);
  }

  // "1st", "2nd", ... in the station's words (ordinal_1, _2, _3, ordinal).
  function ordinal(n) {
    const teen = n % 100 >= 11 && n % 100 <= 13;
    const last = n % 10;
    return t(!teen && last >= 1 && last <= 3 ? 'ordinal_' + last : 'ordinal', { n });
  }

  // "2nd attempt \u2013 1st: FAIL": which try this is, and how the earlier
  // went, every word of it from the station's texts.
  function attemptText(s) {
    if (!s.attempt) return '';
    const earlier = (s.earlier || []).map((outcome, i) => t('earlier', {
      nth: ordinal(i + 1), n: i + 1, outcome: t('earlier_' + String(outcome).toLowerCase()),
    }));
    const attempt = t('attempt', { nth: ordinal(s.attempt), n: s.attempt });
    return earlier.length ? t('retest', { attempt, earlier: earlier.join(t('earlier_joiner')) }) : attempt;
  }

  // A traced library call ("[tavrix_sim] relay#0 set_OutputBit bit=5
  // value=1 -> 1 fault=faults[0]") in plain words: the module, the call,
  // its register or bit, the value written, the value read and the code the
  // library answered. '' when it is not one.
  function callInWords(call) {
    const m = /^\[tavrix_sim\] ([a-z]+)#\d+ (\w+)(.*?) -> (-?\d+)(.*)$/.exec(call || '');
    if (!m) return '';
    const [, module, operation, args, code, after] = m;
    const arg = (name, text) => (text.match(new RegExp('(?:^| )' + name + '=(\\S+)')) || [])[1];
    const reg = arg('reg', args);
    const bit = arg('bit', args);
    const value = arg('value', args);
    const stored = arg('stored', after);
    return t('call_plain', {
      module, operation, code,
      target: reg !== undefined ? t('call_register', { n: reg }) : bit !== undefined ? t('call_bit', { n: bit }) : '',
      written: value !== undefined ? t('call_written', { value }) : '',
      read: stored !== undefined ? t('call_read', { value: stored }) :
        / untouched(?: |$)/.test(after) ? t('call_untouched') : '',
    }).replace(/ {2,}/g, ' ');
  }

  // A verdict or a refusal new to this page ends what an earlier message said.
  function verdictArrived(s) {
    if (s.state !== 'finished' && s.state !== 'refused') return false;
    return !current || current.state !== s.state || current.run_id !== s.run_id || current.refusal !== s.refusal;
  }

  // Everything the last run showed, gone (a refusal or a lost station takes its place).
  function clearRun() {
    for (const id of ['verdict-serial', 'owner', 'scanned', 'reason', 'instruction', 'unit', 'attempt', 'count', 'time', 'lock']) {
      $(id).textContent = '';
    }
    $('cases').replaceChildren();
    $('failures').replaceChildren();
    $('progress').max = 1;
    $('progress').value = 0;
  }

  // A refusal of this page's own (the badge asked for) in the verdict's place.
  function drawLocal() {
    clearRun();
    const verdict = $('verdict');
    verdict.className = 'verdict not-tested';
    verdict.textContent = t('not_tested');
    $('scanned').textContent = local.scanned;
    $('reason').textContent = local.reason;
    $('live').dataset.state = 'refused-here';
  }

  function render(s) {
    const fresh = verdictArrived(s);
    if (fresh) {
      say('');
      // Heard only as it happens, not on opening the page, nor read back
      // from the records, nor another operator's.
      if (current && !s.from_records && !foreign.has(s.run_id)) {
        sound(s.state === 'refused' ? 'not-tested' : (VERDICTS[s.outcome] || VERDICTS.ERROR)[2]);
      }
    }
    if (s.state === 'running' && s.run_id && foreignNext && !starting && !mine.has(s.run_id)) {
      foreign.add(s.run_id);
      foreignNext = false;
    }
    if ((s.state === 'running' || s.state === 'finished') && s.run_id) watched = { run_id: s.run_id, serial: s.serial };
    if (fresh || s.state === 'running') local = null;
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
    const ran = s.state === 'running' || s.state === 'finished';
    // Whose verdict it is, large: the unit on the fixture may be another.
    $('verdict-serial').textContent = ran ? s.serial || '' : '';
    $('owner').textContent = ran && foreign.has(s.run_id) ? t('other_run') : s.from_records ? t('recorded_outcome') : '';
    $('scanned').textContent = scanned;
    $('reason').textContent = reason;
    $('instruction').textContent = instruction;
    const running = s.state === 'running';
    $('start-button').disabled = running;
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
    $('count').textContent = noRun || s.from_records ? '' : done + ' / ' + total;
    $('attempt').textContent = noRun ? '' : attemptText(s);
    const list = $('cases');
    list.replaceChildren();
    const programs = s.programs || [];
    // Several programs may hold cases of the same name: each under its own
    // heading, and one that never started says so.
    const headed = programs.length > 1;
    const groups = headed ? programs.map((p) => p.index) : [null];
    let number = 0;  // the cases' own: a heading is an item of the list too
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
        li.value = ++number;
        li.dataset.status = c.status;
        list.appendChild(li);
      }
    }
    const failures = $('failures');
    failures.replaceChildren();
    for (const f of s.failures || []) {
      const box = element('div', 'failure');
      box.appendChild(element('h3', '', f.case + ' (' + f.program + ')'));
      // The operator's words first: the catalogue's symptom, else the
      // failing call in plain words; googletest's text one tap away.
      const symptom = f.symptom && f.symptom.code ? f.symptom : null;
      const plain = symptom ? '' : callInWords(f.failing_call);
      if (symptom) {
        const said = element('p', 'symptom');
        said.appendChild(element('span', 'symptom-code', symptom.code));
        said.appendChild(document.createTextNode(' ' + symptom.text));
        box.appendChild(said);
        if (symptom.next) box.appendChild(element('p', 'symptom-next', t('symptom_next', { next: symptom.next })));
      } else if (plain) {
        box.appendChild(element('p', 'call-plain', plain));
      } else {
        box.appendChild(element('p', 'no-symptom', t('no_symptom')));
      }
      const detail = element('details', 'technical');
      detail.appendChild(element('summary', '', t('technical_detail')));
      const where = f.file ? f.file + ':' + f.line + '\n' : '';
      if (where || f.text) detail.appendChild(element('pre', 'failure-text', where + f.text));
      if (f.failing_call) detail.appendChild(element('p', 'failing-call', t('failing_call', { call: f.failing_call })));
      box.appendChild(detail);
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
    if (local) drawLocal();
    tick();
  }

  // The station is gone: no verdict stays, the unit under test is named
  // as not tested, and scans are refused until it is back.
  function showLost() {
    lost = true;
    const cut = current && current.state === 'running' ? current.serial : '';
    clearRun();
    const verdict = $('verdict');
    verdict.className = 'verdict lost';
    verdict.textContent = t('no_connection');
    if (cut) $('scanned').textContent = t('lost_unit', { serial: cut });
    $('live').dataset.state = 'lost';
    $('start-button').disabled = true;
    $('stop').disabled = true;
    say('');
  }

  // Back after a loss: a station that restarted knows nothing of the run
  // this page showed, so its outcome is read from the records.
  function back(s) {
    lost = false;
    const last = watched;
    render(s);
    if (!last || s.state !== 'idle') return;
    fetch('/api/runs/' + encodeURIComponent(last.run_id), { credentials: 'same-origin' })
      .then((response) => (response.ok ? response.json() : null))
      .then((run) => {
        if (!run || lost || current !== s) return;
        const outcome = run.outcome || 'ERROR';
        const instruction = ((settings.instructions || {})[run.plan] || {})[outcome] || '';
        render({ state: 'finished', from_records: true, run_id: run.id, serial: run.serial, plan: run.plan,
                 operator: run.operator, outcome, instruction, detail: run.detail, attempt: run.attempt });
      })
      .catch(() => {});
  }

  function heard() {
    lastHeard = Date.now();
    retryMs = 1000;
    if (retryTimer) clearTimeout(retryTimer);
    retryTimer = null;
  }

  function connect() {
    if (events) events.close();
    const source = new EventSource('/events');
    events = source;
    source.addEventListener('snapshot', (event) => {
      heard();
      const s = JSON.parse(event.data);
      if (lost) {
        back(s);
      } else if (current && current.from_records && s.state === 'idle') {
        // The recorded outcome stays on an idle station; the banners follow.
        render(Object.assign({}, current, { central: s.central, alarm: s.alarm }));
      } else {
        render(s);
      }
    });
    source.addEventListener('beat', heard);
    // Refused (too many streams) or cut: opened again, however often.
    source.onerror = () => { if (source === events && source.readyState === EventSource.CLOSED) reconnect(); };
  }

  function reconnect() {
    if (retryTimer) return;
    retryTimer = setTimeout(() => { retryTimer = null; connect(); }, retryMs);
    retryMs = Math.min(retryMs * 2, 8000);
  }

  function watch() {
    if (Date.now() - lastHeard <= LOST_AFTER_MS) return;
    if (!lost) showLost();
    reconnect();
  }

  // null when the station could not be reached.
  async function post(url, body) {
    let response;
    try {
      response = await fetch(url, {
        method: 'POST', credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body || {}),
      });
    } catch (e) {
      return null;
    }
    let answer = {};
    try { answer = await response.json(); } catch (e) { /* no body */ }
    return { ok: response.ok, status: response.status, answer };
  }

  function say(text) { $('message').textContent = text || ''; }

  // A scan refused by this page: said, heard, and kept until the next scan.
  function refuseScan(text) {
    $('scan-refused').textContent = text;
    sound('refused');
  }

  // Matched in full, as the station matches it; null for a pattern this
  // browser cannot read (the station still checks it).
  function fits(pattern, text) {
    try { return new RegExp('^(?:' + pattern + ')$').test(text); } catch (e) { return null; }
  }
  // Why id is no badge, in the station's words: a unit's label read into
  // the badge field, or not what the station's badges are; '' when it is one.
  function notABadge(id) {
    if ((settings.serial_patterns || []).some((p) => fits(p, id) === true)) return t('not_a_badge', { operator: id });
    if (settings.operator_pattern && fits(settings.operator_pattern, id) === false) {
      return t('not_an_operator', { operator: id });
    }
    return '';
  }

  // Another operator's run holds the station: this tab never hears its verdict.
  function markForeign() {
    if (current && current.state === 'running' && current.run_id) {
      if (!mine.has(current.run_id)) foreign.add(current.run_id);
    } else {
      foreignNext = true;
    }
  }

  document.addEventListener('DOMContentLoaded', () => {
    settings = JSON.parse($('page-settings').textContent);
    const operator = $('operator');
    const serialField = $('serial');
    // No choice where each plan has its serials: the serial chooses.
    const plan = $('plan');
    operator.value = localStorage.getItem('operator') || '';
    const savedPlan = localStorage.getItem('plan');
    if (plan && savedPlan && [...plan.options].some((o) => o.value === savedPlan)) plan.value = savedPlan;
    serialField.focus();

    // The badge is asked for in the verdict's place, and the next scan goes
    // to the operator field (where a unit's label is refused).
    function askBadge(scannedLine, reasonLine) {
      local = { scanned: scannedLine, reason: reasonLine || '' };
      drawLocal();
      sound('refused');
      operator.focus();
    }

    // A badge scanned (Enter in the operator field).
    function badge() {
      const id = operator.value.trim();
      $('scan-refused').textContent = '';
      if (!id) return;
      const why = notABadge(id);
      if (why) {
        operator.value = '';
        localStorage.removeItem('operator');
        askBadge(why);
        return;
      }
      localStorage.setItem('operator', id);
      say(t('badge_taken', { operator: id }));
      serialField.focus();
    }

    // A unit scanned (Enter in the serial field, or Start).
    async function scanned() {
      const serial = serialField.value.trim();
      // Taken out at once: a refused serial never stays to be sent later.
      serialField.value = '';
      $('scan-refused').textContent = '';
      if (!serial) return;
      if (lost) return refuseScan(t('scan_no_connection', { serial }));
      const busy = starting || (current && current.state === 'running' ? current.serial : null);
      if (busy) {
        if (!starting) markForeign();
        if (current) render(current);
        return refuseScan(t('still_testing', { serial, running: busy }));
      }
      const id = operator.value.trim();
      const why = id ? notABadge(id) : '';
      if (!id || why) {
        operator.value = '';
        localStorage.removeItem('operator');
        return id ? askBadge(why) : askBadge(t('scanned', { serial }), t('operator_first'));
      }
      localStorage.setItem('operator', id);
      if (plan) localStorage.setItem('plan', plan.value);
      const request = { serial, operator: id };
      if (plan) request.plan = plan.value;
      starting = serial;
      foreignNext = false;
      const result = await post('/api/runs', request);
      starting = null;
      if (!result) {
        refuseScan(t('scan_no_connection', { serial }));
      } else if (result.ok) {
        mine.add(result.answer.id);
        say('');
      } else if (result.status === 409) {
        markForeign();
        if (current) render(current);
        // A run this page does not show (root's from a shell) is named by the
        // station's answer: said with the unit scanned.
        refuseScan(current && current.state === 'running' ?
          t('still_testing', { serial, running: current.serial }) :
          t('scan_refused', { serial, reason: result.answer.error || t('not_started') }));
      } else if (result.status !== 400) {
        // A refused serial is shown large, as the verdict's replacement.
        say(result.answer.error || t('not_started'));
      }
      if (document.activeElement !== operator) serialField.focus();
    }

    // A scanner ends with Enter: taken here, whatever the Start button's state.
    $('start').addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || event.isComposing) return;
      if (event.target === operator) { event.preventDefault(); badge(); }
      if (event.target === serialField) { event.preventDefault(); scanned(); }
    });
    $('start').addEventListener('submit', (event) => {
      event.preventDefault();
      scanned();
    });

    $('stop').addEventListener('click', async () => {
      if (!current || !current.run_id || lost) return;
      const result = await post('/api/runs/' + encodeURIComponent(current.run_id) + '/stop');
      say(result && result.ok ? '' : (result && result.answer.error) || t('not_stopped'));
      serialField.focus();
    });

    connect();
    setInterval(tick, 500);
    setInterval(watch, 250);
  });
})();
