// The live part of the run page: drawn from the server's snapshots
// (/events), every value set as text, never as markup.
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  let current = null;
  let receivedAt = 0;

  // Each outcome's headline and look: green and red are verdicts on the
  // unit; what did not judge it says so, in neither.
  const VERDICTS = {
    PASS: ['PASS', 'unit-pass'],
    FAIL: ['FAIL', 'unit-fault'],
    TIMEOUT: ['TIMEOUT', 'unit-fault'],
    ERROR: ['NOT TESTED \u2013 station fault', 'not-tested'],
    ABORTED: ['NOT TESTED \u2013 stopped', 'not-tested'],
  };
  const LOCKED = 'A run is in progress: the next serial can be scanned after its verdict (or Stop).';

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
    const earlier = (s.earlier || []).map((outcome, i) => ordinal(i + 1) + ': ' + outcome);
    return ordinal(s.attempt) + ' attempt' + (earlier.length ? ' \u2013 ' + earlier.join(', ') : '');
  }

  // A verdict or a refusal new to this page ends what an earlier message said.
  function verdictArrived(s) {
    if (s.state !== 'finished' && s.state !== 'refused') return false;
    return !current || current.state !== s.state || current.run_id !== s.run_id;
  }

  function render(s) {
    if (verdictArrived(s)) say('');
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
      verdict.textContent = headline;
      instruction = s.instruction || '';
    } else if (s.state === 'refused') {
      verdict.className = 'verdict not-tested';
      verdict.textContent = 'NOT TESTED';
      scanned = 'Scanned: ' + s.serial;
      reason = 'Refused: ' + s.reason;
    } else if (s.state === 'running') {
      verdict.className = 'verdict RUNNING';
      verdict.textContent = s.stopping ? 'STOPPING' : (s.phase === 'listing' ? 'STARTING' : 'RUNNING');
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
    $('lock').textContent = running ? LOCKED : '';
    const noRun = s.state === 'idle' || s.state === 'refused';
    $('unit').textContent = s.state === 'refused' ? '' : s.state === 'idle' ? 'Scan a serial to start.' :
      'Unit ' + s.serial + ' \u00b7 plan ' + s.plan + ' \u00b7 operator ' + s.operator +
      (s.detail ? ' \u00b7 ' + s.detail : '');
    const central = s.central;
    $('central').textContent = !central ? '' :
      central.waiting === null ? 'Central records: ' + central.last_error :
      central.waiting === 0 ? 'Central records: every run sent.' :
      'Central records: ' + central.waiting + (central.waiting === 1 ? ' run waits' : ' runs wait') + ' to be sent' +
      (central.last_error ? ' (' + central.last_error + ')' : '') + '.';
    const alarm = s.alarm;
    $('alarm').textContent = !alarm ? '' : alarm.count + ' units in a row failed ' + alarm['case'] +
      ' \u2013 check the fixture before testing more';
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
          'Program ' + (index + 1) + ' of ' + programs.length + ': ' + p.name +
          (p.status === 'not-run' ? ' \u2013 not run' : ''));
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
      if (f.failing_call) box.appendChild(element('p', 'failing-call', 'failing library call: ' + f.failing_call));
      failures.appendChild(box);
    }
    if (s.state === 'finished' && s.run_id) {
      const p = element('p', 'record');
      const a = element('a', '', 'the record of this run');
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
    const operator = $('operator');
    const plan = $('plan');
    operator.value = localStorage.getItem('operator') || '';
    const savedPlan = localStorage.getItem('plan');
    if (savedPlan && [...plan.options].some((o) => o.value === savedPlan)) plan.value = savedPlan;
    $('serial').focus();

    $('start').addEventListener('submit', async (event) => {
      event.preventDefault();
      if (current && current.state === 'running') { $('serial').value = ''; return; }
      const serial = $('serial').value.trim();
      localStorage.setItem('operator', operator.value);
      localStorage.setItem('plan', plan.value);
      if (!operator.value) { say('Enter your operator id first.'); operator.focus(); return; }
      const wasRunning = current && current.state === 'running';
      const { ok, status, answer } = await post('/api/runs', { plan: plan.value, serial, operator: operator.value });
      // A refused serial is shown large, as the verdict's replacement.
      say(ok || (status === 400 && !wasRunning) ? '' : answer.error || 'The run was not started.');
      $('serial').value = '';
      $('serial').focus();
    });

    $('stop').addEventListener('click', async () => {
      if (!current || !current.run_id) return;
      const { ok, answer } = await post('/api/runs/' + encodeURIComponent(current.run_id) + '/stop');
      say(ok ? '' : answer.error || 'The run was not stopped.');
      $('serial').focus();
    });

    const events = new EventSource('/events');
    events.addEventListener('snapshot', (event) => render(JSON.parse(event.data)));
    events.onerror = () => say(events.readyState === EventSource.CLOSED ? 'No connection to the station.' : '');
    setInterval(tick, 500);
  });
})();
