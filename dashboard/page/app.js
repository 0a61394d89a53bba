'use strict';
// The line's page: the stations' tiles asked for every second, the span's figures every ten, the records when
// asked. Every text that comes from the database is set as text (textContent), never as markup.

const LIVE_EVERY_MS = 1000;
const SUMMARY_EVERY_MS = 10000;
const TOKEN_KEY = 'fwu-dashboard-token';
const SVG = 'http://www.w3.org/2000/svg';

const $ = (id) => document.getElementById(id);
let token = sessionStorage.getItem(TOKEN_KEY) || '';
let lastLive = '';
let recordsPage = 1;
let recordsFilter = new URLSearchParams();
let started = false;

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

function svg(tag, attributes, text) {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  if (text !== undefined) node.textContent = String(text);
  return node;
}

class Unauthorized extends Error {}

async function api(path) {
  const headers = token ? { Authorization: 'Bearer ' + token } : {};
  const response = await fetch(path, { headers, cache: 'no-store' });
  if (response.status === 401) throw new Unauthorized();
  if (!response.ok) {
    let reason = response.statusText;
    try { reason = (await response.json()).error; } catch (e) { /* the status says enough */ }
    throw new Error(reason);
  }
  return response;
}

function showProblem(error) {
  if (error instanceof Unauthorized) {
    askForToken();
    return;
  }
  $('status').textContent = String(error.message || error);
}

function askForToken() {
  sessionStorage.removeItem(TOKEN_KEY);
  token = '';
  started = false;
  $('main').hidden = true;
  $('stations').replaceChildren();
  $('token-form').hidden = false;
  $('token').focus();
}

// ---- the stations and their slots ----

function timeLeft(seconds) {
  if (seconds === null || seconds === undefined) return '';
  const s = Math.max(0, Math.round(seconds));
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0') + ' left';
}

function slotTile(slot) {
  const state = String(slot.state);
  const tile = el('div', 'slot state-' + state.replace(/[^a-z]+/g, '-'));
  tile.dataset.slot = slot.slot;
  tile.dataset.state = state;
  tile.append(el('div', 'name', slot.slot), el('div', 'state', state));
  if (state === 'updating') {
    const bar = el('div', 'bar');
    const fill = el('div');
    fill.style.width = Math.min(100, Math.max(0, Number(slot.percent) || 0)) + '%';
    bar.append(fill);
    tile.append(bar, el('div', 'detail', (slot.percent ?? 0) + ' % · ' + timeLeft(slot.seconds_left)));
  } else if (state === 'failed') {
    tile.append(el('div', 'detail', slot.last_message || slot.text));
  } else if (state === 'no port') {
    tile.append(el('div', 'detail', slot.problem || slot.text));
  } else if (slot.text && slot.text !== state) {
    tile.append(el('div', 'detail', slot.text));
  }
  tile.append(el('div', 'counts', slot.finished + ' finished · ' + slot.failed + ' failed'));
  tile.title = slot.text || '';
  return tile;
}

function stationTile(station, notHeardSeconds) {
  const tile = el('article', 'station' + (station.not_heard ? ' not-heard' : ''));
  tile.dataset.station = station.station;
  const title = el('h3', '', station.station);
  if (station.stopped) {
    title.append(el('span', 'badge', 'stopped'));
  } else if (station.not_heard) {
    title.append(el('span', 'badge not-heard-badge', 'not heard from for ' + station.heard_seconds_ago + ' s'));
  }
  tile.append(title);
  tile.append(el('div', 'meta', station.host + ' · ' + station.program_version + ' · firmware ' +
    (station.carried_version || '?') + ' · last heard ' + station.last_heard +
    (station.not_heard ? '' : ' (within ' + notHeardSeconds + ' s)')));
  const slots = el('div', 'slots');
  for (const slot of station.slots) slots.append(slotTile(slot));
  tile.append(slots);
  return tile;
}

async function pollLive() {
  if (!started) return;
  try {
    const text = await (await api('/api/live')).text();
    $('status').textContent = '';
    if (text !== lastLive) {
      lastLive = text;
      const live = JSON.parse(text);
      const tiles = live.stations.map((station) => stationTile(station, live.not_heard_seconds));
      if (tiles.length === 0) tiles.push(el('p', 'note', 'No station has written its state to this database yet.'));
      $('stations').replaceChildren(...tiles);
    }
  } catch (error) {
    showProblem(error);
  }
  if (started) setTimeout(pollLive, LIVE_EVERY_MS);
}

// ---- the span's figures ----

function spanQuery() {
  const query = new URLSearchParams({ span: $('span').value });
  if ($('span-station').value) query.set('station', $('span-station').value);
  if ($('span-lot').value) query.set('lot', $('span-lot').value);
  return query;
}

function drawHours(summary) {
  const chart = $('hours');
  const width = 640, height = 180, left = 30, bottom = 20, top = 8;
  const counts = new Map(summary.hours.map((h) => [h.hour, h]));
  // Every hour of the span, those without a unit too.
  const hours = [];
  const first = new Date(summary.since + 'Z');
  first.setUTCMinutes(0, 0, 0);
  for (let t = first.getTime(); t <= Date.now(); t += 3600e3) {
    const key = new Date(t).toISOString().slice(0, 13) + ':00Z';
    hours.push(counts.get(key) || { hour: key, units: 0, finished: 0 });
  }
  const most = Math.max(1, ...hours.map((h) => h.units));
  const step = (width - left) / Math.max(1, hours.length);
  const scale = (height - bottom - top) / most;
  const parts = [svg('line', { x1: left, y1: height - bottom, x2: width, y2: height - bottom, stroke: '#999' }),
    svg('text', { x: 0, y: top + 8 }, most), svg('text', { x: 0, y: height - bottom }, 0)];
  const labelEvery = Math.ceil(hours.length / 12);
  hours.forEach((h, i) => {
    const x = left + i * step + 1;
    const w = Math.max(1, step - 2);
    const failedHeight = (h.units - h.finished) * scale;
    const finishedHeight = h.finished * scale;
    const bar = svg('g', {});
    bar.append(svg('title', {}, h.hour + ': ' + h.units + ' units, ' + h.finished + ' finished'));
    bar.append(svg('rect', { class: 'finished', x, y: height - bottom - finishedHeight, width: w, height: finishedHeight }));
    bar.append(svg('rect', { class: 'failed', x, y: height - bottom - finishedHeight - failedHeight, width: w,
      height: failedHeight }));
    parts.push(bar);
    if (i % labelEvery === 0) {
      const label = hours.length > 24 ? h.hour.slice(5, 10) + ' ' + h.hour.slice(11, 13) : h.hour.slice(11, 16);
      parts.push(svg('text', { x, y: height - 5 }, label));
    }
  });
  chart.replaceChildren(...parts);
}

function drawPareto(container, rows, total) {
  let running = 0;
  const shown = rows.map((row) => {
    running += row.count;
    const line = el('div', 'pareto-row');
    const bar = el('div', 'bar');
    const fill = el('div');
    fill.style.width = (100 * row.count / Math.max(1, rows[0].count)) + '%';
    bar.append(fill);
    line.append(el('span', 'what', row.what), bar, el('span', 'count', row.count),
      el('span', 'share', Math.round(100 * running / Math.max(1, total)) + ' %'));
    return line;
  });
  if (shown.length === 0) shown.push(el('p', 'note', 'No failure in this span.'));
  container.replaceChildren(...shown);
}

let summaryAsked = 0;

async function loadSummary() {
  if (!started) return;
  // Only the answer to the latest question is drawn: an earlier span's may come after it.
  const asked = ++summaryAsked;
  try {
    const summary = await (await api('/api/summary?' + spanQuery())).json();
    if (asked !== summaryAsked) return;
    $('since').textContent = 'since ' + summary.since + ' UTC';
    $('since').dataset.since = summary.since;
    $('units').textContent = summary.units;
    $('finished').textContent = summary.finished;
    $('failed').textContent = summary.failed;
    $('yield').textContent = summary.first_pass_yield === null ? '–'
      : (100 * summary.first_pass_yield).toFixed(1) + ' %';
    drawHours(summary);
    drawPareto($('pareto-message'), summary.failures.map((f) => ({ what: f.message, count: f.count })), summary.failed);
    drawPareto($('pareto-phase'), summary.phases.map((p) => ({ what: p.phase || '(no phase)', count: p.count })),
      summary.failed);
  } catch (error) {
    showProblem(error);
  }
}

// ---- the records ----

function readRecordsForm() {
  recordsFilter = new URLSearchParams();
  for (const input of $('records-form').querySelectorAll('input')) {
    if (input.value) recordsFilter.set(input.name, input.value);
  }
}

async function loadRecords() {
  if (!started) return;
  try {
    const query = new URLSearchParams(recordsFilter);
    query.set('page', recordsPage);
    const answer = await (await api('/api/records?' + query)).json();
    const rows = answer.records.map((record) => {
      const row = el('tr');
      for (const field of ['started', 'station', 'slot', 'lot', 'operator', 'outcome', 'phase', 'seconds', 'message']) {
        row.append(el('td', '', record[field] ?? ''));
      }
      return row;
    });
    $('records').tBodies[0].replaceChildren(...rows);
    const pages = Math.max(1, Math.ceil(answer.total / answer.page_size));
    $('records-note').textContent = answer.total + ' records, newest first';
    $('page').textContent = 'page ' + answer.page + ' of ' + pages;
    $('newer').disabled = answer.page <= 1;
    $('older').disabled = answer.page >= pages;
  } catch (error) {
    showProblem(error);
  }
}

// The same bytes as `fwupdate-cli records --db CONNINFO --format csv` with these filters; fetched with the token
// and handed to the browser as a file.
async function downloadCsv() {
  try {
    readRecordsForm();
    const blob = await (await api('/api/records.csv?' + recordsFilter)).blob();
    const link = el('a');
    link.href = URL.createObjectURL(blob);
    link.download = 'records.csv';
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  } catch (error) {
    showProblem(error);
  }
}

function start() {
  started = true;
  $('token-form').hidden = true;
  $('main').hidden = false;
  lastLive = '';
  pollLive();
  // The records start at the span's start: a year of them is more than anyone reads, and costs the database.
  loadSummary().then(() => {
    const since = $('records-form').elements.since;
    if (!since.value) since.value = $('since').dataset.since || '';
    readRecordsForm();
    loadRecords();
  });
}

document.addEventListener('DOMContentLoaded', () => {
  $('token-form').addEventListener('submit', (event) => {
    event.preventDefault();
    token = $('token').value.trim();
    sessionStorage.setItem(TOKEN_KEY, token);
    start();
  });
  $('span-form').addEventListener('change', loadSummary);
  $('span-form').addEventListener('submit', (event) => { event.preventDefault(); loadSummary(); });
  $('records-form').addEventListener('submit', (event) => {
    event.preventDefault();
    readRecordsForm();
    recordsPage = 1;
    loadRecords();
  });
  $('newer').addEventListener('click', () => { recordsPage = Math.max(1, recordsPage - 1); loadRecords(); });
  $('older').addEventListener('click', () => { recordsPage += 1; loadRecords(); });
  $('csv').addEventListener('click', downloadCsv);
  setInterval(loadSummary, SUMMARY_EVERY_MS);
  start();
});
