// Tunavo's page: live state over the WebSocket at /ws, actions back the same way (the README
// documents the messages). Plain JavaScript; nothing is fetched from elsewhere.
'use strict';

const $ = (id) => document.getElementById(id);
const HISTORY_MS = 10 * 60 * 1000;

let socket = null;
let hello = null;
let state = null;
let nextId = 1;
let history = [];        // [at_ms, rssi, snr] on the program's clock
let lastReadingAt = -1;
let scan = { band: 'none', channels: new Map(), done: 0, total: 0, state: 'idle' };
let measureTimer = null;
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
      case 'state': state = m; showState(); break;
      case 'history': history = m.points; drawHistory(); break;
      case 'done': if (!m.ok) say(m.action + ' did not go through (see the window or the terminal).'); break;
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
  $('scan-status').textContent = hello.scan ? 'ready' : 'not available';
  $('scan-start').disabled = !hello.scan;
  $('scan-cancel').disabled = !hello.scan;
}

function showState() {
  const s = state;
  $('frequency').textContent = frequencyText(s.band, s.frequency);
  $('band-shown').textContent = s.band === 'none' ? 'no band' : s.band.toUpperCase();
  $('seeking').hidden = !s.seeking;
  $('band-fm').setAttribute('aria-pressed', String(s.band === 'fm'));
  $('band-am').setAttribute('aria-pressed', String(s.band === 'am'));
  $('tune-label').textContent = s.band === 'am' ? 'Frequency (kHz)' : 'Frequency (MHz)';
  fillSteps(s.band);
  const volume = $('volume');
  volume.min = s.volume_min;
  volume.max = s.volume_max;
  if (document.activeElement !== volume) volume.value = s.volume;
  $('volume-value').textContent = s.volume;
  if (s.reading) {
    $('rssi').textContent = s.reading.rssi + ' dBµV';
    $('snr').textContent = s.reading.snr + ' dB';
    $('rssi-meter').value = s.reading.rssi;
    $('snr-meter').value = s.reading.snr;
    if (s.reading.at !== lastReadingAt) {
      lastReadingAt = s.reading.at;
      history.push([s.reading.at, s.reading.rssi, s.reading.snr]);
      history = history.filter((p) => p[0] >= s.now - HISTORY_MS);
    }
  } else {
    $('rssi').textContent = '—';
    $('snr').textContent = '—';
  }
  drawHistory();
  const r = s.rds;
  $('rds-running').textContent = r.running ? 'on' : 'off';
  $('station-name').textContent = r.name.trim() || '—';
  $('radio-text').textContent = r.text.trim() || '—';
  $('pi').textContent = r.pi || '—';
  $('af').textContent = r.af ? r.af.replace(/^Freq: /, '') : '—';
  $('clock').textContent = r.clock || '—';
  $('link').textContent = s.board === 'failed' ? 'Connected; the board is not there' :
    (s.busy ? 'Connected; the radio is busy' : 'Connected');
}

let stepsFor = null;
function fillSteps(band) {
  if (stepsFor === band || !hello || band === 'none') return;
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
  const { c, width, height } = canvasContext($('history'));
  const now = state ? state.now : 0;
  const left = 28, right = width - 4, bottom = height - 16, top = 6;
  c.strokeStyle = '#8883';
  c.fillStyle = '#888';
  for (const v of [0, 20, 40, 60, 80]) {
    const y = bottom - (v / 80) * (bottom - top);
    c.beginPath(); c.moveTo(left, y); c.lineTo(width, y); c.stroke();
    c.fillText(String(v), 2, y + 4);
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
    let first = true;
    for (const p of history) {
      const x = right - ((now - p[0]) / HISTORY_MS) * (right - left);
      const y = bottom - (Math.min(p[index], 80) / 80) * (bottom - top);
      if (x < left) continue;
      if (first) { c.moveTo(x, y); first = false; } else c.lineTo(x, y);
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

// ---- The band scan ----

function takeScan(m) {
  if (m.state === 'running' && m.done === 0) scan = { band: m.band, channels: new Map() };
  Object.assign(scan, { band: m.band, done: m.done, total: m.total, state: m.state });
  $('scan-status').textContent = m.state === 'running' ? m.done + ' of ' + m.total + ' channels' : m.state;
  drawScan();
}

function takeScanChannel(m) {
  scan.band = m.band;
  scan.channels.set(m.frequency, m);
  drawScan();
}

function scanGeometry(width) {
  const words = [...scan.channels.keys()].sort((a, b) => a - b);
  const low = words.length ? words[0] : 0;
  const high = words.length ? words[words.length - 1] : 1;
  const left = 28, right = width - 6;
  const x = (w) => left + (high === low ? 0.5 : (w - low) / (high - low)) * (right - left);
  return { words, low, high, left, right, x };
}

function drawScan() {
  const canvas = $('scan');
  const { c, width, height } = canvasContext(canvas);
  const g = scanGeometry(width);
  const bottom = height - 16, top = 6;
  c.fillStyle = '#888';
  c.fillText('dBµV', 2, 12);
  const step = g.words.length > 1 ? (g.right - g.left) / g.words.length : 8;
  for (const w of g.words) {
    const ch = scan.channels.get(w);
    const h = (Math.min(ch.rssi, 80) / 80) * (bottom - top);
    c.fillStyle = ch.valid ? '#0a6ebd' : '#9bb';
    c.fillRect(g.x(w) - step / 2, bottom - h, Math.max(1, step - 1), h);
  }
  if (g.words.length) {
    c.fillStyle = '#888';
    c.fillText(frequencyText(scan.band, g.low), g.left, height - 3);
    const end = frequencyText(scan.band, g.high);
    c.fillText(end, g.right - c.measureText(end).width, height - 3);
  }
  const peaks = $('peaks');
  peaks.textContent = '';
  for (const w of g.words) {
    const ch = scan.channels.get(w);
    if (!ch.valid) continue;
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = frequencyText(scan.band, w) + ' · ' + ch.rssi + ' dBµV';
    button.addEventListener('click', () => send({ action: 'tune', band: scan.band, frequency: w }));
    item.append(button);
    peaks.append(item);
  }
}

$('scan').addEventListener('click', (event) => {
  const rect = event.target.getBoundingClientRect();
  const g = scanGeometry(rect.width);
  if (!g.words.length) return;
  const at = event.clientX - rect.left;
  let best = g.words[0];
  for (const w of g.words) if (Math.abs(g.x(w) - at) < Math.abs(g.x(best) - at)) best = w;
  send({ action: 'tune', band: scan.band, frequency: best });
});

// ---- Controls ----

$('band-fm').addEventListener('click', () => send({ action: 'band', band: 'fm' }));
$('band-am').addEventListener('click', () => send({ action: 'band', band: 'am' }));

$('tune-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const text = $('tune-input').value.trim().replace(',', '.');
  const number = Number(text);
  if (!text || !isFinite(number)) { say('Type a frequency: 88.8 (MHz) or 1008 (kHz).'); return; }
  // Below 200 it is MHz on FM; kHz otherwise.
  let band = state && state.band !== 'none' ? state.band : 'fm';
  let frequency;
  if (number < 200 && number >= 64) { band = 'fm'; frequency = Math.round(number * 100); }
  else if (number >= 6400 && number <= 10800 && band === 'fm') frequency = Math.round(number);
  else { band = 'am'; frequency = Math.round(number); }
  send({ action: 'tune', band, frequency });
});

function stepBy(sign) {
  if (!state || state.band === 'none' || state.frequency === null) { say('Choose a band first.'); return; }
  const words = Number($('step-size').value) || 1;
  send({ action: 'tune', band: state.band, frequency: state.frequency + sign * words });
}
$('step-down').addEventListener('click', () => stepBy(-1));
$('step-up').addEventListener('click', () => stepBy(+1));
$('seek-down').addEventListener('click', () => send({ action: 'seek', direction: 'down' }));
$('seek-up').addEventListener('click', () => send({ action: 'seek', direction: 'up' }));

$('volume').addEventListener('input', () => { $('volume-value').textContent = $('volume').value; });
$('volume').addEventListener('change', () => send({ action: 'volume', value: Number($('volume').value) }));

$('measure').addEventListener('click', () => send({ action: 'signal' }));
$('measure-often').addEventListener('change', (event) => {
  clearInterval(measureTimer);
  measureTimer = event.target.checked ? setInterval(() => send({ action: 'signal' }), 2000) : null;
});

$('rds-start').addEventListener('click', () => send({ action: 'rds', on: true }));
$('rds-stop').addEventListener('click', () => send({ action: 'rds', on: false }));
$('scan-start').addEventListener('click', () => send({ action: 'scan_start' }));
$('scan-cancel').addEventListener('click', () => send({ action: 'scan_cancel' }));

window.addEventListener('resize', () => { drawHistory(); drawScan(); });
takeToken();
drawHistory();
drawScan();
connect();
