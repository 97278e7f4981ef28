// The tiles of /line, redrawn as the stations change: over the central
// records the event stream carries the tiles themselves; on a station's
// own panel a change of its run is the cue to read /api/line again.
// Every value is set as text, never as markup.
'use strict';
(function () {
  const line = document.getElementById('line');
  if (!line) return;

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined && text !== null) e.textContent = text;
    return e;
  }

  function progress(t) {
    if (t.progress) return t.progress.done + ' of ' + t.progress.listed + ' cases';
    return t.state === 'running' ? 'started' : '';
  }

  function waiting(t) {
    if (!t.waiting) return '';
    const n = t.waiting.runs;
    if (n === 0) return 'none waits';
    return n + (n === 1 ? ' run waits' : ' runs wait') + ' since ' + t.waiting.oldest;
  }

  function tile(t) {
    const blocked = t.blocked || [];
    const s = element('section', 'station-tile ' + t.state + (t.alarm ? ' in-alarm' : '') +
      (blocked.length ? ' blocked' : ''));
    s.dataset.station = t.station;
    s.appendChild(element('h2', '', t.station));
    s.appendChild(element('p', 'state', t.state));
    if (t.alarm) {
      s.appendChild(element('p', 'tile-alarm', t.alarm.count + ' units in a row failed ' + t.alarm['case'] +
        ' \u2013 check the fixture'));
    }
    for (const b of blocked) {
      s.appendChild(element('p', 'tile-blocked', 'plan ' + b.plan + ' blocked since ' + b.since + ': limit sample ' +
        b.serial + ' ' + b.why + ' (run ' + b.run_id + ')' +
        ' \u2013 the line engineer checks the station and unblocks it'));
    }
    for (const d of t.verification_due || []) {
      s.appendChild(element('p', 'tile-due', 'verification due: plan ' + d.plan + ' (limit samples ' +
        d.due.join(', ') + ')'));
    }
    if (t.clashes) {
      s.appendChild(element('p', 'tile-clash', t.clashes.runs + (t.clashes.runs === 1 ? ' run id' : ' run ids') +
        ' also recorded by another station (clash): ' + t.clashes.ids.join(' ')));
    }
    if (t.clock_offset_s !== null && Math.abs(t.clock_offset_s) > 120) {
      const off = Math.abs(t.clock_offset_s);
      const amount = off >= 7200 ? Math.round(off / 3600) + ' h' : Math.round(off / 60) + ' min';
      s.appendChild(element('p', 'tile-clock', 'clock ' + amount + (t.clock_offset_s > 0 ? ' ahead of' : ' behind') +
        ' the server'));
    }
    if (t.left_out) {
      s.appendChild(element('p', 'tile-left-out', 'not in the figures: ' + t.left_out.runs + ' runs of plans and ' +
        t.left_out.programs + " programs beyond the station's first 64"));
    }
    const dl = element('dl');
    // A limit sample's verdict proves the station, not a unit.
    const last = t.last_outcome && t.last_limit_sample ? t.last_outcome + ' (limit sample)' : t.last_outcome;
    const fields = [['serial', 'unit', t.serial], ['plan', 'plan', t.plan], ['progress', 'progress', progress(t)],
                    ['last-outcome', 'last verdict', last], ['waiting', 'outbox', waiting(t)],
                    ['last-seen', 'last contact (UTC)', t.last_seen || 'never']];
    for (const [name, label, value] of fields) {
      dl.appendChild(element('dt', '', label));
      dl.appendChild(element('dd', name, value || ''));
    }
    s.appendChild(dl);
    return s;
  }

  function draw(tiles) {
    line.replaceChildren(...tiles.map(tile));
  }

  let reading = false;
  function reread() {
    if (reading) return;
    reading = true;
    fetch('/api/line', { cache: 'no-store' })
      .then((r) => (r.ok ? r.json() : null))
      .then((tiles) => { if (tiles) draw(tiles); })
      .catch(() => {})
      .finally(() => { reading = false; });
  }

  const events = new EventSource('/events');
  events.addEventListener('line', (e) => draw(JSON.parse(e.data)));
  events.addEventListener('snapshot', reread);
})();
