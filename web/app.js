// Tunavo's page: live state over the WebSocket at /ws, actions back the same way (doc/page.md
// documents the messages). Plain JavaScript; nothing is fetched from elsewhere.
'use strict';

const $ = (id) => document.getElementById(id);
const HISTORY_MS = 10 * 60 * 1000;

let socket = null;
let hello = null;
let state = null;
let nextId = 1;
let history = [];        // [at_ms, rssi, snr, since] on the program's clock; `since`: the tune
let lastReadingAt = -1;
// The scan shown: the one running or the last one, its range in the band's unit.
let scan = { band: 'none', first: 0, last: 0, step: 1, channels: new Map(), done: 0, total: 0, state: 'idle' };
let retryMs = 500;

// The token, where the program needs one: it comes in the address's fragment (#token=…), which a
// browser sends to no server, and is kept for this page's own scheme, host and port, so that a
// reload works; the address bar loses it at once. No cookie holds it: a browser would send one to
// every server on the host. The page shows it on the WebSocket before anything else.
const TOKEN_KEY = 'tunavo-token';
let token = null;
function takeToken() {
  try { token = localStorage.getItem(TOKEN_KEY); } catch (e) { token = null; }
  const given = /^#token=([0-9a-fA-F]{1,64})$/.exec(location.hash);
  if (given) {
    token = given[1];
    try { localStorage.setItem(TOKEN_KEY, token); } catch (e) { /* kept for this visit only */ }
  }
  if (location.hash.startsWith('#token=')) {
    window.history.replaceState(null, '', location.pathname + location.search);
  }
}

// ---- Messages ----

function send(action) {
  if (!socket || socket.readyState !== WebSocket.OPEN) {
    say('Not connected to the radio.');
    return;
  }
  action.id = nextId++;
  socket.send(JSON.stringify(action));
}

function say(text) { $('message').textContent = text; }

function connect() {
  socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
  // Connected once the program greets the page (after the token, where one is needed).
  socket.onopen = () => { if (token) socket.send(JSON.stringify({ token })); };
  socket.onclose = (event) => {
    $('link').textContent = 'Not connected' + (event.reason ? ': ' + event.reason : '') + '; trying again…';
    setTimeout(connect, retryMs);
    retryMs = Math.min(retryMs * 2, 10000);
  };
  socket.onmessage = (event) => {
    let m;
    try { m = JSON.parse(event.data); } catch (e) { return; }
    switch (m.type) {
      case 'hello':
        retryMs = 500; $('link').textContent = 'Connected'; say('');
        hello = m; showHello(); break;
      case 'state': state = m; takeClock(m.now); showState(); break;
      case 'history': history = m.points; takeClock(m.now); drawHistory(); break;
      case 'signal': takeSignal(m); break;
      case 'done': takeDone(m); break;
      case 'error': say(m.message); break;
      case 'scan': takeScan(m); break;
      case 'scan_channel': takeScanChannel(m); break;
    }
  };
}

// ---- Showing ----

function unitKhz(band) { return band === 'am' ? 1 : 10; }

function frequencyText(band, word) {
  if (word === null || word === undefined) return '—';
  return band === 'fm' ? (word / 100).toFixed(2) + ' MHz' : word + ' kHz';
}

function showHello() {
  if (scan.state === 'idle') $('scan-status').textContent = hello.scan ? 'ready' : 'not available';
  showScanning();
}

function showState() {
  const s = state;
  $('frequency').textContent = frequencyText(s.band, s.frequency);
  $('band-shown').textContent = s.band === 'none' ? 'no band' : s.band.toUpperCase();
  $('seeking').hidden = !s.seeking;
  $('band-fm').setAttribute('aria-pressed', String(s.band === 'fm'));
  $('band-am').setAttribute('aria-pressed', String(s.band === 'am'));
  $('tune-label').textContent = s.band === 'am' ? 'Frequency (kHz)' : 'Frequency (MHz)';
  showBandInForce(s);
  if (s.reading) {
    showReading(s.reading.rssi, s.reading.snr);
    addPoint([s.reading.at, s.reading.rssi, s.reading.snr, s.reading.since]);
  } else {
    $('rssi').textContent = '—';
    $('snr').textContent = '—';
  }
  drawHistory();
  showRds(s);
  // A scan keeps the radio busy throughout: the line says so once, not twice a channel.
  $('link').textContent = s.board === 'failed' ? 'Connected; the board is not there' :
    s.scanning ? 'Connected; a band scan is running' :
    (s.busy ? 'Connected; the radio is busy' : 'Connected');
  showScanning();
  drawScan();
}

// ---- The RDS panel ----

// Programme type names as in Europe (RDS) or North America (RBDS): the user's choice, kept; on
// "auto" the country the station names decides.
const PTY_NAMES_KEY = 'tunavo-pty-names';
const RBDS_COUNTRIES = ['us', 'ca', 'mx'];
let announcedText = null;  // the radiotext last announced to screen readers
let afShown = '';

function ptyNames() {
  try { return localStorage.getItem(PTY_NAMES_KEY) || 'auto'; } catch (e) { return 'auto'; }
}

function ptyText(r) {
  if (!r.pty) return '—';
  let choice = ptyNames();
  if (choice === 'auto') choice = r.country && RBDS_COUNTRIES.includes(r.country.iso) ? 'rbds' : 'rds';
  return r.pty[choice] + ' (' + r.pty.code + ')';
}

function yesNo(value, yes, no) { return value === null || value === undefined ? '—' : (value ? yes : no); }

function afLabel(khz) { return khz >= 87500 ? (khz / 1000).toFixed(1) + ' MHz' : khz + ' kHz'; }

// Each alternative frequency a button that tunes there; rebuilt only when the list changes, so
// that the keyboard focus on a button stays.
function showAfList(list) {
  const key = list.join(',');
  const holder = $('af');
  if (key !== afShown) {
    afShown = key;
    holder.textContent = '';
    if (!list.length) holder.textContent = '—';
    for (const khz of list) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'af';
      button.textContent = afLabel(khz);
      button.setAttribute('aria-label', 'Tune ' + afLabel(khz));
      button.addEventListener('click', () => send(khz >= 87500
        ? { action: 'tune', band: 'fm', frequency: Math.round(khz / 10) }
        : { action: 'tune', band: 'am', frequency: khz }));
      holder.append(button);
    }
  }
  for (const button of holder.querySelectorAll('button')) button.disabled = scanRunning();
}

function showRds(s) {
  const r = s.rds;
  const fm = s.band === 'fm';
  // Decoding runs on FM only: on AM the wish stands, but nothing is decoded.
  $('rds-running').textContent = r.running && fm ? 'on' : 'off';
  $('station-name').textContent = r.name.trim() || '—';
  const text = r.text.trim();
  $('radio-text').textContent = text || '—';
  // Heard once per whole text: a state that only repeats it says nothing again.
  if (announcedText === null) announcedText = text;
  else if (text !== announcedText) {
    announcedText = text;
    if (text) $('rds-announce').textContent = 'Radiotext: ' + text;
  }
  $('pi').textContent = r.pi || '—';
  $('pty').textContent = ptyText(r);
  $('traffic').textContent = r.tp === null && r.ta === null ? '—' :
    'TP ' + yesNo(r.tp, 'yes', 'no') + ' · TA ' + yesNo(r.ta, 'on air', 'no');
  $('music').textContent = yesNo(r.music, 'music', 'speech');
  $('stereo').textContent = fm ? yesNo(r.stereo, 'stereo', 'mono') : '—';
  showAfList(r.af || []);
  $('country').textContent = r.ecc === null ? '—' :
    (r.country ? r.country.name + ' (ECC ' + r.ecc + ')' : 'ECC ' + r.ecc);
  $('ptyn').textContent = r.ptyn || '—';
  $('rt-title').textContent = r.title || '—';
  $('rt-artist').textContent = r.artist || '—';
  $('clock').textContent = r.clock ? r.clock.utc + ' UTC (' + r.clock.local + ' local)' : '—';
  $('clock').title = r.clock ? r.clock.date + ', UTC' + r.clock.offset : '';
}

$('pty-names').value = ptyNames();
$('pty-names').addEventListener('change', (event) => {
  try { localStorage.setItem(PTY_NAMES_KEY, event.target.value); } catch (e) { /* this visit only */ }
  if (state) showRds(state);
});

let stepsFor = null;
function fillSteps(band) {
  if (stepsFor === band || !hello || !hello.bands[band]) return;
  stepsFor = band;
  const select = $('step-size');
  select.textContent = '';
  for (const words of hello.bands[band].steps) {
    const khz = words * unitKhz(band);
    const option = new Option(khz >= 1000 ? khz / 1000 + ' MHz' : khz + ' kHz', words);
    select.add(option);
  }
  select.value = band === 'fm' ? 10 : 9;
}

function canvasContext(canvas) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  if (canvas.width !== Math.round(width * ratio)) canvas.width = Math.round(width * ratio);
  if (canvas.height !== Math.round(height * ratio)) canvas.height = Math.round(height * ratio);
  const c = canvas.getContext('2d');
  c.setTransform(ratio, 0, 0, ratio, 0, 0);
  c.clearRect(0, 0, width, height);
  c.font = '11px sans-serif';
  return { c, width, height };
}

function drawHistory() {
  const canvas = $('history');
  const { c, width, height } = canvasContext(canvas);
  const now = programNow();
  const left = 34, right = width - 4, bottom = height - 16, top = 6;
  c.strokeStyle = '#8883';
  c.fillStyle = getComputedStyle(canvas).color;
  for (const v of [0, 20, 40, 60, 80]) {
    const y = bottom - (v / 80) * (bottom - top);
    c.beginPath(); c.moveTo(left, y); c.lineTo(width, y); c.stroke();
    c.fillText(levelNumber(v), 2, y + 4);
  }
  for (let m = 0; m <= 10; m += 2) {
    const x = right - (m * 60000 / HISTORY_MS) * (right - left);
    const label = m === 0 ? 'now' : '−' + m + (m === 10 ? ' min' : '');
    const w = c.measureText(label).width;
    c.fillText(label, Math.min(width - w, Math.max(left, x - w / 2)), height - 3);
  }
  const line = (index, colour) => {
    c.strokeStyle = colour;
    c.lineWidth = 2;
    c.beginPath();
    // A new line from each tune and band switch on.
    let since = null;
    for (const p of history) {
      const x = right - ((now - p[0]) / HISTORY_MS) * (right - left);
      const y = bottom - (Math.min(p[index], 80) / 80) * (bottom - top);
      if (x < left) continue;
      if (p[3] !== since) { c.moveTo(x, y); since = p[3]; } else c.lineTo(x, y);
    }
    c.stroke();
    c.fillStyle = colour;
    for (const p of history) {
      const x = right - ((now - p[0]) / HISTORY_MS) * (right - left);
      const y = bottom - (Math.min(p[index], 80) / 80) * (bottom - top);
      if (x >= left) c.fillRect(x - 2, y - 2, 4, 4);
    }
  };
  line(1, '#0a6ebd');
  line(2, '#d9480f');
}

// ---- The live meter ----

// Levels in the unit the user picked, kept in this browser: dBf = dBµV + 11.25, dBm = dBf − 120.
const UNITS = {
  dbuv: { name: 'dBµV', offset: 0 },
  dbf: { name: 'dBf', offset: 11.25 },
  dbm: { name: 'dBm', offset: 11.25 - 120 },
};
const UNIT_KEY = 'tunavo-level-unit';
let levelUnit = 'dbuv';
function levelNumber(dbuv) { return String(Number((dbuv + UNITS[levelUnit].offset).toFixed(2))); }
function levelText(dbuv) { return levelNumber(dbuv) + ' ' + UNITS[levelUnit].name; }

function startLevels() {
  try { const kept = localStorage.getItem(UNIT_KEY); if (UNITS[kept]) levelUnit = kept; } catch (e) { /* the default */ }
  const select = $('level-unit');
  select.value = levelUnit;
  select.addEventListener('change', () => {
    if (!UNITS[select.value]) return;
    levelUnit = select.value;
    try { localStorage.setItem(UNIT_KEY, levelUnit); } catch (e) { /* for this visit only */ }
    $('rssi-unit').textContent = UNITS[levelUnit].name;
    if (lastShown) showReading(lastShown[0], lastShown[1]);
    for (const button of $('peaks').querySelectorAll('button')) {
      button.textContent = button.textContent.replace(/ · .*$/, ' · ' + levelText(Number(button.dataset.rssi)));
    }
    drawHistory();
    drawScan();
  });
  $('rssi-unit').textContent = UNITS[levelUnit].name;
  // The graph moves on the clock, whether or not a reading came.
  setInterval(drawHistory, 1000);
}

// The program's clock, as far as the page can tell: its last word of the time, moved on by this
// page's own clock since.
let clockOffset = null;
function takeClock(now) { if (typeof now === 'number') clockOffset = now - performance.now(); }
function programNow() { return clockOffset === null ? 0 : performance.now() + clockOffset; }

let lastShown = null;
let meterUpdates = 0;  // readings shown since the page opened
function showReading(rssi, snr) {
  lastShown = [rssi, snr];
  $('rssi').textContent = levelText(rssi);
  $('snr').textContent = snr + ' dB';
  $('rssi-meter').value = rssi;
  $('snr-meter').value = snr;
}

// A reading for the graph: one at most every half second, and the first after each tune.
function addPoint(p) {
  if (p[0] === lastReadingAt) return;
  const last = history.length ? history[history.length - 1] : null;
  if (last && last[3] === p[3] && p[0] < last[0] + 500) return;
  lastReadingAt = p[0];
  history.push(p);
  const from = programNow() - HISTORY_MS;
  while (history.length && history[0][0] < from) history.shift();
}

function takeSignal(m) {
  takeClock(m.now);
  if (!state || m.band !== state.band) return;
  meterUpdates++;
  showReading(m.rssi, m.snr);
  $('stereo').hidden = !m.stereo;
  addPoint([m.at, m.rssi, m.snr, m.since]);
  drawHistory();
}

// ---- Tuning as in a radio ----

// What the user typed: a number, with or without its unit. On AM every number is kHz; on FM (or
// with no band) a number below 200 is MHz, one from 6400 to 10800 is tens of kHz, any other kHz.
function typedFrequency(typed, bandInForce) {
  const m = /^\s*(\d+(?:[.,]\d*)?)\s*(mhz|khz)?\s*$/i.exec(typed);
  if (!m) return { error: 'Type a frequency: 88.8 (MHz) or 1008 (kHz), or with its unit: 88.8 MHz, 1602 kHz.' };
  const number = Number(m[1].replace(',', '.'));
  const unit = m[2] ? m[2].toLowerCase() : null;
  let khz;
  if (unit === 'mhz') khz = number * 1000;
  else if (unit === 'khz' || bandInForce === 'am') khz = number;
  else if (number < 200) khz = number * 1000;
  else if (number >= 6400 && number <= 10800) khz = number * 10;
  else khz = number;
  khz = Math.round(khz * 1000) / 1000;
  const fm = hello ? hello.bands.fm : { low: 6400, high: 10800 };
  const am = hello ? hello.bands.am : { low: 149, high: 23000 };
  if (khz >= fm.low * 10 && khz <= fm.high * 10 && (unit !== null || bandInForce !== 'am')) {
    return { band: 'fm', frequency: Math.round(khz / 10) };
  }
  if (khz >= am.low && khz <= am.high && Number.isInteger(khz)) return { band: 'am', frequency: khz };
  return { error: 'No such frequency: FM ' + fm.low / 100 + ' to ' + fm.high / 100 + ' MHz, AM ' +
    am.low + ' to ' + am.high + ' kHz' + (bandInForce === 'am' && !unit ? ' (on AM a number is kHz: type "88.8 MHz" for FM)' : '') + '.' };
}

function stepBy(sign) {
  if (!state || state.band === 'none' || state.frequency === null) { say('Choose a band first.'); return; }
  if (scanRunning()) return;
  const words = Number($('step-size').value) || 1;
  const range = hello && hello.bands[state.band];
  let frequency = state.frequency + sign * words;
  if (range) frequency = Math.min(range.high, Math.max(range.low, frequency));
  if (frequency !== state.frequency) send({ action: 'tune', band: state.band, frequency });
}

// Arrow keys step, anywhere but in a field that takes them itself (the frequency field takes
// up and down for steps); the mouse wheel steps over the frequency shown.
function startTuningKeys() {
  document.addEventListener('keydown', (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.defaultPrevented) return;
    const t = event.target;
    const inField = t && (t.tagName === 'SELECT' || t.tagName === 'TEXTAREA' ||
      (t.tagName === 'INPUT' && t.id !== 'tune-input'));
    if (inField) return;
    const sideways = event.key === 'ArrowLeft' || event.key === 'ArrowRight';
    if (t && t.id === 'tune-input' && sideways) return;
    const sign = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1 }[event.key];
    if (!sign) return;
    event.preventDefault();
    stepBy(sign);
  });
  $('tuning-dial').addEventListener('wheel', (event) => {
    if (!event.deltaY) return;
    event.preventDefault();
    stepBy(event.deltaY < 0 ? 1 : -1);
  }, { passive: false });
}

// An error stays until an action goes through.
function takeDone(m) {
  if (m.ok) say('');
  else say(m.action + ' did not go through (see the window or the terminal).');
}

// Before the radio has a band the page still offers the one it would take: the FM steps, and a
// volume within the bar's range.
function showBandInForce(s) {
  fillSteps(s.band === 'none' ? 'fm' : s.band);
  const volume = $('volume');
  const min = s.band === 'none' || s.volume_max <= s.volume_min ? 30 : s.volume_min;
  const max = s.band === 'none' || s.volume_max <= s.volume_min ? 63 : s.volume_max;
  const value = Math.min(max, Math.max(min, s.volume));
  volume.min = min;
  volume.max = max;
  if (document.activeElement !== volume) volume.value = value;
  $('volume-value').textContent = value;
  $('frequency').textContent = s.band === 'none' ? 'Choose a band' : frequencyText(s.band, s.frequency);
  $('band-shown').hidden = s.band === 'none';
}

// ---- The band scan ----

// While a scan runs the radio takes nothing but a cancel: the controls that would ask it say so.
const SCAN_BLOCKS = ['band-fm', 'band-am', 'tune', 'step-down', 'step-up', 'seek-down', 'seek-up',
  'volume', 'rds-start', 'rds-stop', 'scan-start'];
function scanRunning() { return scan.state === 'running' || (state !== null && state.scanning); }

function showScanning() {
  const running = scanRunning();
  const reason = $('scan-reason').textContent;
  for (const id of SCAN_BLOCKS) {
    const control = $(id);
    control.disabled = running || (id === 'scan-start' && !(hello && hello.scan));
    if (running) control.title = reason; else control.removeAttribute('title');
  }
  for (const button of $('peaks').querySelectorAll('button')) {
    button.disabled = running;
    if (running) button.title = reason; else button.removeAttribute('title');
  }
  $('scan-cancel').disabled = !running;
  $('scan-reason').hidden = !running;
}

function stationLabel(ch) {
  return ch.name || (ch.pi ? 'PI ' + ch.pi : '');
}

function stationsFound() {
  return [...scan.channels.values()].filter((ch) => ch.valid).sort((a, b) => a.frequency - b.frequency);
}

function takeScan(m) {
  const was = scan.state;
  const fresh = m.channels !== undefined || (m.state === 'running' && m.done === 0);
  if (fresh) scan.channels = new Map();
  for (const ch of m.channels || []) scan.channels.set(ch.frequency, ch);
  Object.assign(scan, { band: m.band, first: m.first, last: m.last, step: m.step, done: m.done,
    total: m.total, state: m.state });
  $('scan-status').textContent = m.state === 'running' ? m.done + ' of ' + m.total + ' channels' : m.state;
  if (fresh) rebuildPeaks();
  // Heard: the start and the end, with the stations found; not each channel. A page that opens
  // on a scan is told nothing it did not see happen.
  if (m.channels === undefined && m.state === 'running' && was !== 'running') {
    $('scan-announce').textContent = 'Band scan started: ' + frequencyText(m.band, m.first) +
      ' to ' + frequencyText(m.band, m.last) + '.';
  } else if (m.channels === undefined && m.state !== 'running' && was === 'running') {
    const found = stationsFound();
    $('scan-announce').textContent = 'Band scan ' + m.state + ': ' +
      (found.length === 1 ? '1 station' : found.length + ' stations') + ' found' +
      (found.length ? ': ' + found.map((ch) => frequencyText(m.band, ch.frequency) +
        (stationLabel(ch) ? ' ' + stationLabel(ch) : '')).join(', ') : '') + '.';
  }
  showScanning();
  drawScan();
}

function takeScanChannel(m) {
  scan.band = m.band;
  scan.channels.set(m.frequency, m);
  if (m.valid) addPeak(m);
  drawScan();
}

// The list of stations grows by one item a station found; it is built anew only for a new scan,
// so that the keyboard focus on an item stays.
function peakButton(ch) {
  const item = document.createElement('li');
  item.dataset.frequency = ch.frequency;
  const button = document.createElement('button');
  button.type = 'button';
  const label = stationLabel(ch);
  button.textContent = frequencyText(scan.band, ch.frequency) + (label ? ' ' + label : '') +
    ' · ' + levelText(ch.rssi);
  button.dataset.rssi = ch.rssi;
  button.disabled = scanRunning();
  button.addEventListener('click', () => send({ action: 'tune', band: scan.band, frequency: ch.frequency }));
  item.append(button);
  return item;
}

function addPeak(ch) {
  const peaks = $('peaks');
  let before = null;
  for (const item of peaks.children) {
    const f = Number(item.dataset.frequency);
    if (f === ch.frequency) return;
    if (f > ch.frequency && before === null) before = item;
  }
  peaks.insertBefore(peakButton(ch), before);
}

function rebuildPeaks() {
  $('peaks').textContent = '';
  for (const ch of stationsFound()) $('peaks').append(peakButton(ch));
}

// The axis spans the scan's whole range from its first channel on.
function scanGeometry(width) {
  const low = scan.total ? scan.first : 0;
  const high = scan.total ? scan.last : 1;
  const left = 30, right = width - 6;
  const x = (w) => left + (high === low ? 0.5 : (w - low) / (high - low)) * (right - left);
  return { low, high, left, right, x };
}

const SCAN_TOP_DBUV = 80;

function drawScan() {
  const canvas = $('scan');
  const { c, width, height } = canvasContext(canvas);
  const g = scanGeometry(width);
  const bottom = height - 16, top = 20;
  const y = (dbuv) => bottom - (Math.min(Math.max(dbuv, 0), SCAN_TOP_DBUV) / SCAN_TOP_DBUV) * (bottom - top);
  // The level scale.
  c.strokeStyle = '#8883';
  c.fillStyle = getComputedStyle(canvas).color;
  for (let v = 0; v <= SCAN_TOP_DBUV; v += 20) {
    c.beginPath(); c.moveTo(g.left, y(v)); c.lineTo(g.right, y(v)); c.stroke();
    c.fillText(levelNumber(v), 2, y(v) + 4);
  }
  c.fillText(UNITS[levelUnit].name, 2, 10);
  if (!scan.total) return;
  const count = Math.max(1, Math.round((g.high - g.low) / scan.step) + 1);
  const step = (g.right - g.left) / count;
  for (const ch of scan.channels.values()) {
    const h = bottom - y(ch.rssi);
    c.fillStyle = ch.valid ? '#0a6ebd' : '#9bb';
    c.fillRect(g.x(ch.frequency) - step / 2, bottom - h, Math.max(1, step - 1), h);
  }
  c.fillStyle = getComputedStyle(canvas).color;
  c.fillText(frequencyText(scan.band, g.low), g.left, height - 3);
  const end = frequencyText(scan.band, g.high);
  c.fillText(end, g.right - c.measureText(end).width, height - 3);
  // Where the radio is tuned.
  if (state && state.band === scan.band && state.frequency !== null &&
      state.frequency >= g.low && state.frequency <= g.high) {
    const x = g.x(state.frequency);
    c.strokeStyle = '#d9480f';
    c.lineWidth = 2;
    c.beginPath(); c.moveTo(x, top - 4); c.lineTo(x, bottom); c.stroke();
    c.lineWidth = 1;
  }
  // The stations by name, else by PI.
  c.fillStyle = getComputedStyle(canvas).color;
  let lastRight = -Infinity;
  for (const ch of stationsFound()) {
    const label = stationLabel(ch);
    if (!label) continue;
    const w = c.measureText(label).width;
    const x = Math.min(g.right - w, Math.max(g.left, g.x(ch.frequency) - w / 2));
    if (x < lastRight + 4) continue;
    c.fillText(label, x, Math.max(10, y(ch.rssi) - 4));
    lastRight = x + w;
  }
}

$('scan').addEventListener('click', (event) => {
  const rect = event.target.getBoundingClientRect();
  const g = scanGeometry(rect.width);
  const words = [...scan.channels.keys()];
  if (!words.length || scanRunning()) return;
  const at = event.clientX - rect.left;
  let best = words[0];
  for (const w of words) if (Math.abs(g.x(w) - at) < Math.abs(g.x(best) - at)) best = w;
  send({ action: 'tune', band: scan.band, frequency: best });
});

// ---- Controls ----

$('band-fm').addEventListener('click', () => send({ action: 'band', band: 'fm' }));
$('band-am').addEventListener('click', () => send({ action: 'band', band: 'am' }));

$('tune-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const asked = typedFrequency($('tune-input').value, state ? state.band : 'none');
  if (asked.error) { say(asked.error); return; }
  send({ action: 'tune', band: asked.band, frequency: asked.frequency });
});

$('step-down').addEventListener('click', () => stepBy(-1));
$('step-up').addEventListener('click', () => stepBy(+1));
$('seek-down').addEventListener('click', () => send({ action: 'seek', direction: 'down' }));
$('seek-up').addEventListener('click', () => send({ action: 'seek', direction: 'up' }));

$('volume').addEventListener('input', () => { $('volume-value').textContent = $('volume').value; });
$('volume').addEventListener('change', () => send({ action: 'volume', value: Number($('volume').value) }));


$('rds-start').addEventListener('click', () => send({ action: 'rds', on: true }));
$('rds-stop').addEventListener('click', () => send({ action: 'rds', on: false }));
$('scan-start').addEventListener('click', () => send({ action: 'scan_start' }));
$('scan-cancel').addEventListener('click', () => send({ action: 'scan_cancel' }));

window.addEventListener('resize', () => { drawHistory(); drawScan(); });
takeToken();
startLevels();
startTuningKeys();
drawHistory();
drawScan();
connect();
