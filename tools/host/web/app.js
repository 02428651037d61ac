// The unit's live page: the devices from /api/devices every two seconds,
// the selected device's history from /api/devices/SID/history drawn on a
// canvas, a camera's last snapshot and a door's last events.
'use strict';

const COLOURS = { normal: '#2e7d32', alarm: '#c62828', fault: '#ef6c00', new: '#607d8b' };
const SERIES = ['#1565c0', '#c62828', '#2e7d32', '#6a1b9a', '#ef6c00', '#00838f', '#5d4037',
                '#ad1457', '#9e9d24', '#37474f'];
let selected = null;    // the SID shown in the detail
let devices = [];
let unitNow = null;     // the unit's clock, "YYYY-MM-DD HH:MM:SS"
let lastHistory = 0;
let shown = null;      // the history drawn, and its span
const hidden = new Set();  // series the user clicked away in the legend

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

// The unit's times are its local clock: seconds counted as if UTC, so that
// the browser's own time zone never shifts them.
function seconds(t) {
  const m = /^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)$/.exec(t || '');
  return m ? Date.UTC(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6]) / 1000 : NaN;
}
function timeText(s) {
  return new Date(s * 1000).toISOString().slice(0, 19).replace('T', ' ');
}

function stateColour(state) {
  return COLOURS[state] || '#607d8b';
}

// A value with the decimals its scale gives (scale 10: one).
function num(v, scale) {
  const d = scale >= 1 ? Math.min(4, Math.round(Math.log10(scale))) : 0;
  return Number(v).toFixed(d);
}

function limitsText(p) {
  const u = p.unit ? ' ' + p.unit : '';
  const low = num(p.low, p.scale), high = num(p.high, p.scale);
  if (p.low !== null && p.high !== null) return low + ' \u2013 ' + high + u;
  if (p.high !== null) return '\u2264 ' + high + u;
  if (p.low !== null) return (p.rule === 1 ? '= ' : p.rule === 4 ? '\u2260 ' : '\u2265 ') + low + u;
  return '';
}

function card(d) {
  const c = el('article', 'card');
  c.dataset.sid = d.sid;
  c.dataset.state = d.state;
  c.style.borderLeftColor = stateColour(d.state);
  if (d.sid === selected) c.classList.add('selected');
  const h = el('h3');
  const name = el('span', 'name', d.name);
  name.appendChild(el('span', 'type', d.type));
  const badge = el('span', 'badge', d.state);
  badge.style.backgroundColor = stateColour(d.state);
  h.append(name, badge);
  c.appendChild(h);
  if (d.brief) c.appendChild(el('div', 'brief', d.brief));
  if (d.polled && !d.answered) c.appendChild(el('div', 'reply', d.reply));
  if (d.points.length) {
    const t = el('table', 'points');
    for (const p of d.points) {
      const tr = el('tr', p.alarm ? 'alarm' : '');
      tr.dataset.point = p.point;
      tr.append(el('td', 'note', p.note || p.point),
                el('td', 'value', num(p.value, p.scale) + (p.unit ? ' ' + p.unit : '') + (p.alarm ? ' !' : '')),
                el('td', 'limits', limitsText(p)));
      t.appendChild(tr);
    }
    c.appendChild(t);
  }
  let when = d.polled_at ? 'polled ' + d.polled_at : 'not polled yet';
  if (d.polled && !d.stored) when += ' \u2013 not stored: ' + d.not_stored;
  c.appendChild(el('div', 'when', when));
  c.addEventListener('click', () => select(d.sid));
  return c;
}

function render(data) {
  document.getElementById('unit').textContent = data.unit;
  document.title = data.unit + ' \u2013 qxsm';
  unitNow = data.now;
  devices = data.devices;
  const grid = document.getElementById('devices');
  grid.replaceChildren(...devices.map(card));
  const count = {};
  for (const d of devices) count[d.state] = (count[d.state] || 0) + 1;
  const sum = document.getElementById('summary');
  sum.replaceChildren();
  for (const s of ['normal', 'alarm', 'fault', 'new']) {
    if (!count[s]) continue;
    const span = el('span', '', count[s] + ' ' + s);
    span.style.color = s === 'normal' ? '#a5d6a7' : s === 'alarm' ? '#ef9a9a' : '#ffcc80';
    sum.appendChild(span);
  }
  const up = document.getElementById('updated');
  up.textContent = data.time ? 'cycle ' + data.cycle + ' at ' + data.time : 'waiting for the first cycle';
  up.classList.remove('stale');
  if (selected === null && devices.length) {
    const fromHash = /sid=(-?\d+)/.exec(location.hash);
    const wanted = fromHash ? +fromHash[1] : devices[0].sid;
    select(devices.some((d) => d.sid === wanted) ? wanted : devices[0].sid);
  }
}

async function refresh() {
  try {
    const r = await fetch('/api/devices', { cache: 'no-store' });
    if (!r.ok) throw new Error(r.status);
    render(await r.json());
    if (Date.now() - lastHistory > 15000) loadDetail();
  } catch (e) {
    const up = document.getElementById('updated');
    up.textContent = 'the unit does not answer (' + e.message + ')';
    up.classList.add('stale');
  }
}

function select(sid) {
  if (sid !== selected) hidden.clear();
  selected = sid;
  history.replaceState(null, '', '#sid=' + sid);
  for (const c of document.querySelectorAll('.card'))
    c.classList.toggle('selected', +c.dataset.sid === sid);
  loadDetail();
}

async function loadDetail() {
  if (selected === null) return;
  lastHistory = Date.now();
  const d = devices.find((x) => x.sid === selected);
  const detail = document.getElementById('detail');
  detail.hidden = false;
  document.getElementById('detail-name').textContent = d ? d.name + ' (' + d.type + ')' : '';
  const range = +document.getElementById('range').value;
  const now = seconds(unitNow);
  const from = isNaN(now) ? '' : timeText(now - range);
  try {
    const [h, info] = await Promise.all([
      fetch('/api/devices/' + selected + '/history?limit=2000&from=' + encodeURIComponent(from))
        .then((r) => r.json()),
      fetch('/api/devices/' + selected).then((r) => r.json())]);
    draw(h, isNaN(now) ? null : [now - range, now]);
    extras(info);
  } catch (e) {
    draw({ rows: [], columns: [], points: {} }, null, 'no history: ' + e.message);
  }
}

function draw(h, span, message) {
  shown = [h, span, message];
  const canvas = document.getElementById('chart');
  const g = canvas.getContext('2d');
  const W = canvas.width, H = canvas.height, L = 60, R = 12, T = 12, B = 28;
  g.clearRect(0, 0, W, H);
  g.font = '12px system-ui, sans-serif';
  const cols = (h.columns || []).map((c, i) => ({ name: c, i }))
    .filter((c) => h.points && h.points[c.name]);
  const rows = h.rows || [];
  const series = cols.map((c) => ({
    name: c.name, scale: h.points[c.name].scale || 1, note: h.points[c.name].note,
    unit: h.points[c.name].unit,
    pts: rows.map((r) => [seconds(r[0]), r[c.i] / (h.points[c.name].scale || 1)])
      .filter((p) => !isNaN(p[0]) && typeof p[1] === 'number' && isFinite(p[1]))
  })).filter((s) => s.pts.length);
  const legend = document.getElementById('legend');
  legend.replaceChildren();
  let total = 0;
  for (const s of series) total += s.pts.length;
  canvas.dataset.series = series.length;
  canvas.dataset.points = total;
  if (!total) {
    g.fillStyle = '#78909c';
    g.fillText(message || (error(h) || 'no history of its points in this range'), L, H / 2);
    canvas.dataset.drawn = 'empty';
    return;
  }
  let x0 = Infinity, x1 = -Infinity, y0 = Infinity, y1 = -Infinity;
  const visible = series.filter((s) => !hidden.has(s.name));
  for (const s of (visible.length ? visible : series)) for (const [x, y] of s.pts) {
    x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y);
  }
  // From the first row in the range to the unit's clock.
  if (span) { x0 = Math.max(x0, span[0]); x1 = Math.max(x1, span[1]); }
  if (x1 === x0) { x0 -= 30; x1 += 30; }
  if (y1 === y0) { y0 -= 1; y1 += 1; }
  const pad = (y1 - y0) * 0.08; y0 -= pad; y1 += pad;
  const X = (x) => L + (x - x0) / (x1 - x0) * (W - L - R);
  const Y = (y) => H - B - (y - y0) / (y1 - y0) * (H - T - B);
  g.strokeStyle = '#eceff1'; g.fillStyle = '#607080'; g.lineWidth = 1;
  for (let k = 0; k <= 4; ++k) {
    const y = y0 + (y1 - y0) * k / 4;
    g.beginPath(); g.moveTo(L, Y(y)); g.lineTo(W - R, Y(y)); g.stroke();
    g.fillText(y.toFixed(Math.abs(y1 - y0) < 10 ? 2 : 1), 4, Y(y) + 4);
  }
  for (let k = 0; k <= 4; ++k) {
    const x = x0 + (x1 - x0) * k / 4;
    const span = x1 - x0;
    const label = timeText(x).slice(span > 86400 ? 5 : 11, span > 3600 ? 16 : 19);
    const w = g.measureText(label).width;
    g.fillText(label, Math.max(0, Math.min(X(x) - w / 2, W - R - w)), H - 8);
  }
  series.forEach((s, n) => {
    const item = el('span');
    const swatch = el('i');
    swatch.style.backgroundColor = SERIES[n % SERIES.length];
    item.append(swatch, (s.note || s.name) + (s.unit ? ' (' + s.unit + ')' : ''));
    item.title = 'click to show or hide';
    if (hidden.has(s.name)) item.style.opacity = 0.4;
    item.addEventListener('click', () => {
      if (hidden.has(s.name)) hidden.delete(s.name); else hidden.add(s.name);
      draw(...shown);
    });
    legend.appendChild(item);
    if (hidden.has(s.name)) return;
    g.strokeStyle = SERIES[n % SERIES.length]; g.lineWidth = 2;
    g.beginPath();
    s.pts.forEach(([x, y], i) => (i ? g.lineTo(X(x), Y(y)) : g.moveTo(X(x), Y(y))));
    g.stroke();
    if (s.pts.length === 1) { g.fillStyle = g.strokeStyle; g.fillRect(X(s.pts[0][0]) - 2, Y(s.pts[0][1]) - 2, 5, 5); }
  });
  canvas.dataset.drawn = 'yes';
}

function error(h) {
  return h && h.error ? h.error : '';
}

function extras(info) {
  const box = document.getElementById('extra');
  box.replaceChildren();
  if (info.picture) {
    const s = el('div', 'snapshot');
    s.appendChild(el('div', '', 'last snapshot' + (info.row && info.row.FileName ? ': ' + info.row.FileName : '')));
    const img = el('img');
    img.alt = 'the camera\'s last snapshot';
    img.src = info.picture + '?t=' + encodeURIComponent(info.polled_at || '');
    s.appendChild(img);
    box.appendChild(s);
  }
  if (info.events) {
    box.appendChild(el('div', '', info.events.length ? 'last door events' : 'no door events yet'));
    if (info.events.length) {
      const t = el('table', 'events');
      const head = el('tr');
      for (const c of ['time', 'card', 'door', 'status']) head.appendChild(el('th', '', c));
      t.appendChild(head);
      for (const e of info.events) {
        const tr = el('tr');
        for (const v of [e.time, e.card, e.door, e.status]) tr.appendChild(el('td', '', v));
        t.appendChild(tr);
      }
      box.appendChild(t);
    }
  }
}

document.getElementById('range').addEventListener('change', loadDetail);
refresh();
setInterval(refresh, 2000);
