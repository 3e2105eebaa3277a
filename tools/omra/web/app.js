// The bench page: every button is one call of the JSON API that `omra serve`
// documents, so whatever the page does a script can do the same way.
'use strict';

const $ = (sel) => document.querySelector(sel);

// A server listening beyond loopback prints an address with ?token=...; its
// answer to that address gave the page the token as a cookie, which every
// call and link of the page carries. The token leaves the address bar, so
// it stays out of the history, bookmarks and shared links.
if (new URLSearchParams(location.search).has('token')) {
  const clean = new URL(location.href);
  clean.searchParams.delete('token');
  history.replaceState(null, '', clean.pathname + clean.search + clean.hash);
}

function status(text, isError) {
  const line = $('#status-line');
  line.textContent = text;
  line.classList.toggle('error', !!isError);
}

class ApiError extends Error {
  constructor(message, httpStatus, body) {
    super(message);
    this.httpStatus = httpStatus;
    this.body = body;
  }
}

async function call(method, path, body) {
  // Every POST is JSON: the server refuses any other body type.
  const headers = { 'Content-Type': 'application/json' };
  const response = await fetch(path, {
    method,
    headers,
    body: method === 'POST' ? JSON.stringify(body || {}) : undefined,
  });
  let json;
  try {
    json = await response.json();
  } catch {
    throw new ApiError(`${path}: HTTP ${response.status}`, response.status, null);
  }
  if (!response.ok) throw new ApiError(json.error || `${path}: HTTP ${response.status}`, response.status, json);
  return json;
}

const post = (path, body) => call('POST', path, body);
const get = (path) => call('GET', path);

// Runs one bench action with its button disabled; failures go to the status line.
async function action(button, what, fn) {
  if (button) button.disabled = true;
  status(what + '...');
  try {
    const result = await fn();
    status(what + ': done');
    return result;
  } catch (e) {
    status(what + ': ' + e.message, true);
    return undefined;
  } finally {
    if (button) button.disabled = false;
  }
}

// ---- numbers ------------------------------------------------------------------

const hex = (v, digits = 2) => '0x' + Number(v).toString(16).toUpperCase().padStart(digits, '0');
const fixed = (v, d = 2) => (v === null || v === undefined || !Number.isFinite(v) ? '–' : v.toFixed(d));

function formatHz(hz) {
  if (!Number.isFinite(hz)) return '–';
  if (Math.abs(hz) >= 1e6 - 0.5) return (hz / 1e6).toFixed(4).replace(/\.?0+$/, '') + ' MHz';
  if (Math.abs(hz) >= 1e3 - 0.0005) return (hz / 1e3).toFixed(3).replace(/\.?0+$/, '') + ' kHz';
  return hz.toFixed(1) + ' Hz';
}

// Form fields as the API takes them: empty fields are left out, numbers are
// sent as typed so the server says what is wrong with them.
function formFields(form, names) {
  const out = {};
  for (const name of names) {
    const el = form.elements[name];
    if (!el) continue;
    if (el.type === 'checkbox') out[name] = el.checked;
    else if (el.value.trim() !== '') {
      const text = el.value.trim();
      out[name] = /^-?\d+(\.\d+)?(e[+-]?\d+)?$/i.test(text) ? Number(text) : text;
    }
  }
  return out;
}

// ---- tabs ---------------------------------------------------------------------

for (const tab of document.querySelectorAll('#tabs button')) {
  tab.addEventListener('click', () => {
    for (const t of document.querySelectorAll('#tabs button')) t.classList.toggle('active', t === tab);
    for (const v of document.querySelectorAll('.view')) v.classList.toggle('active', v.id === 'view-' + tab.dataset.view);
    if (tab.dataset.view === 'capture' || tab.dataset.view === 'sweep') resizePlots();
    if (tab.dataset.view === 'linearity') resizeLinearityPlots();
    if (tab.dataset.view === 'runs') listRuns().catch((e) => status(e.message, true));
    if (tab.dataset.view === 'test') {
      // The rows the results file holds so far.
      const file = $('#test-form').elements.results.value.trim();
      loadResults(file).then(() => markOpenableRows(file)).catch(() => {});
      loadSettings().catch((e) => status(e.message, true));
    }
  });
}

// ---- bench state --------------------------------------------------------------

function chip(id, text, kind) {
  const el = $(id);
  el.textContent = text;
  el.className = 'chip' + (kind ? ' ' + kind : '');
}

let simulated = false;

async function loadState() {
  const state = await get('/api/state');
  simulated = !!state.simulated;
  chip('#state-platform', 'platform ' + state.platform, simulated ? 'warn' : '');
  $('#sim-signal').hidden = !simulated;
  $('#sim-converter').hidden = !simulated;
  showJob(state.job);
  return state;
}

function showSearch(s) {
  const cb = s.capture_board;
  chip('#state-capture', cb.found ? (cb.ready ? 'capture board ready' : 'capture board not ready') : 'no capture board',
    cb.found && cb.ready ? 'good' : 'bad');
  chip('#state-adc', s.adc_module.found ? 'ADC module found' : 'no ADC module', s.adc_module.found ? 'good' : 'bad');
  chip('#state-converter', `device type ${s.device_type}: ${s.converter.description}`);
}

async function search() {
  try {
    showSearch(await post('/api/search'));
  } catch (e) {
    if (e.body && e.body.capture_board) showSearch(e.body);
    throw e;
  }
}

$('#search-btn').addEventListener('click', (e) => action(e.target, 'Search', search));
$('#close-btn').addEventListener('click', (e) => action(e.target, 'Closing the boards', async () => {
  const r = await post('/api/close');
  status(`closed: capture board ${r.closed_capture_board ? 'yes' : 'not found'}, ADC module ${r.closed_converter ? 'yes' : 'not found'}`);
}));
$('#info-btn').addEventListener('click', (e) => action(e.target, 'Reading the capture board', async () => {
  const r = await post('/api/info');
  $('#info-output').textContent = [
    `status flags      ${r.status_flags}`,
    `setup field       ${r.setup_field}`,
    `clock field       ${r.clock_field}, flag ${r.clock_flag}`,
    `register 14       ${r.register14_field}`,
    `register 15       ${r.register15}`,
    `library version   ${r.library_version}`,
    `identity text     ${r.identity_text}`,
  ].join('\n');
  document.querySelector('#tabs button[data-view="clock"]').click();
}));

// ---- jobs with progress ---------------------------------------------------------

const jobWatchers = new Map();  // kind -> function(job)
let polling = null;

function showJob(job) {
  const el = $('#job-state');
  if (!job || job.state !== 'running') {
    el.textContent = 'idle';
    el.classList.remove('busy');
  } else {
    const part = job.total ? ` ${Math.round((100 * job.done) / job.total)}%` : '';
    el.textContent = `${job.kind}: ${job.phase || 'running'}${part}`;
    el.classList.add('busy');
  }
  if (job && jobWatchers.has(job.kind)) jobWatchers.get(job.kind)(job);
}

// Polls the running job until it ends; resolves with its last report.
function followJob() {
  if (polling) return polling;
  polling = new Promise((resolve, reject) => {
    const tick = async () => {
      try {
        const { job } = await get('/api/job');
        showJob(job);
        if (job && job.state === 'running') setTimeout(tick, 250);
        else {
          polling = null;
          resolve(job);
        }
      } catch (e) {
        polling = null;
        reject(e);
      }
    };
    tick();
  });
  return polling;
}

function progressOf(bar, job) {
  bar.max = job.total || 1;
  bar.value = job.state === 'running' ? job.done : bar.max;
}

// ---- plots --------------------------------------------------------------------

// Labels of the fundamental, H2..H6 and the worst spur, drawn over the spectrum.
function markerPlugin(getMarkers) {
  return {
    hooks: {
      draw: [(u) => {
        const markers = getMarkers();
        if (!markers.length) return;
        const ctx = u.ctx;
        const dpr = devicePixelRatio || 1;
        ctx.save();
        ctx.font = `${11 * dpr}px system-ui, sans-serif`;
        ctx.textAlign = 'center';
        for (const m of markers) {
          const x = u.valToPos(m.frequency_hz / 1e6, 'x', true);
          const y = u.valToPos(m.dbfs, 'y', true);
          if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
          const color = m.kind === 'fundamental' ? '#1f6feb' : m.kind === 'spur' ? '#c62828' : '#b26a00';
          ctx.fillStyle = color;
          ctx.beginPath();
          ctx.moveTo(x, y - 3 * dpr);
          ctx.lineTo(x - 4 * dpr, y - 10 * dpr);
          ctx.lineTo(x + 4 * dpr, y - 10 * dpr);
          ctx.closePath();
          ctx.fill();
          ctx.fillText(m.label, x, y - 13 * dpr);
        }
        ctx.restore();
      }],
    },
  };
}

let spectrumPlot = null;
let timePlot = null;
let sweepPlot = null;  // the Sweeps tab's curves
let sweepAxis = null;  // what they are drawn against: 'fin' or 'level'
let spectrumMarkers = [];

function plotSize(el) {
  const r = el.getBoundingClientRect();
  return { width: Math.max(200, Math.floor(r.width)), height: Math.max(120, Math.floor(r.height) - 34) };
}

function makeSpectrumPlot() {
  const el = $('#spectrum-plot');
  const opts = {
    ...plotSize(el),
    legend: { show: true },
    cursor: { drag: { x: true, y: false } },
    scales: { x: { time: false }, y: { range: (u, min, max) => [Math.min(-140, Math.floor(min / 10) * 10), 5] } },
    axes: [
      { label: 'MHz', labelSize: 18, size: 36 },
      { label: 'dBFS', labelSize: 18, size: 50 },
    ],
    series: [
      { label: 'f', value: (u, v) => (v == null ? '–' : v.toFixed(4) + ' MHz') },
      { label: 'spectrum', stroke: '#1f6feb', width: 1, value: (u, v) => (v == null ? '–' : v.toFixed(1) + ' dBFS'), points: { show: false } },
    ],
    plugins: [markerPlugin(() => spectrumMarkers)],
  };
  spectrumPlot = new uPlot(opts, [[0], [null]], el);
}

function makeTimePlot(channels) {
  const el = $('#time-plot');
  if (timePlot) timePlot.destroy();
  const series = [{ label: 'µs', value: (u, v) => (v == null ? '–' : v.toFixed(3) + ' µs') }];
  const colors = ['#1a7f37', '#8250df'];
  for (let c = 0; c < channels; ++c) series.push({ label: 'ch' + c, stroke: colors[c], width: 1, points: { show: false } });
  timePlot = new uPlot({
    ...plotSize(el),
    legend: { show: true },
    scales: { x: { time: false } },
    axes: [{ label: 'µs', labelSize: 18, size: 36 }, { label: 'code', labelSize: 18, size: 50 }],
    series,
  }, [[0], ...Array(channels).fill([null])], el);
}

function resizePlots() {
  if (spectrumPlot) spectrumPlot.setSize(plotSize($('#spectrum-plot')));
  if (timePlot) timePlot.setSize(plotSize($('#time-plot')));
  if (sweepPlot) sweepPlot.setSize(plotSize($('#sweep-plot')));
}

new ResizeObserver(resizePlots).observe(document.querySelector('.plots'));

// ---- capture ------------------------------------------------------------------

const windowNames = {
  none: 'none', hann: 'Hann', 'blackman-harris-4': 'Blackman-Harris 4',
  'blackman-harris-7': 'Blackman-Harris 7', 'flat-top': 'flat-top',
};

function metricRows(a) {
  const rows = [
    ['section', 'Signal'],
    ['Fin', formatHz(a.fin_hz)],
    ['Fs', formatHz(a.fs_hz)],
    ['Vin', fixed(a.vin_dbfs) + ' dBFS'],
    ['Window', (windowNames[a.window] || a.window) + (a.coherent ? ', coherent' : '')],
    ['section', 'Dynamic'],
    ['ENOB', fixed(a.enob, 2) + ' bits'],
    ['ENOB (FS)', fixed(a.enob_fs, 2) + ' bits'],
    ['SINAD', fixed(a.sinad_dbc) + ' dBc'],
    ['SNR', fixed(a.snr_dbc) + ' dBc'],
    ['SNR (FS)', fixed(a.snr_dbfs) + ' dBFS'],
    ['SFDR', fixed(a.sfdr_dbc) + ' dBc'],
    ['SFDR (FS)', fixed(a.sfdr_dbfs) + ' dBFS'],
    ['THD', fixed(a.thd_dbc) + ' dBc'],
    ['NF', fixed(a.nf_dbfs) + ' dBFS'],
    ['section', 'Harmonics'],
  ];
  for (const h of a.harmonics || []) rows.push([['H' + h.order, formatHz(h.folded_hz)], fixed(h.dbc) + ' dBc']);
  return rows;
}

function showMetrics(a) {
  const body = document.createElement('tbody');
  for (const [name, value] of metricRows(a)) {
    const tr = document.createElement('tr');
    if (name === 'section') {
      tr.className = 'section';
      const td = document.createElement('td');
      td.colSpan = 2;
      td.textContent = value;
      tr.append(td);
    } else {
      const n = document.createElement('td');
      const label = Array.isArray(name) ? name[0] : name;
      n.textContent = label;
      if (Array.isArray(name)) {
        const at = document.createElement('span');
        at.className = 'at';
        at.textContent = name[1];
        n.append(' ', at);
      }
      const v = document.createElement('td');
      v.textContent = value;
      v.dataset.metric = Array.isArray(name) ? name.join(' ') : name;
      tr.append(n, v);
    }
    body.append(tr);
  }
  $('#metrics-table').replaceChildren(body);
  const warnings = $('#warnings');
  warnings.replaceChildren(...(a.warnings || []).map((w) => {
    const li = document.createElement('li');
    li.textContent = w;
    return li;
  }));
}

function showCapture(r) {
  const channel = r.channel || 0;
  $('#capture-note').textContent =
    `${r.samples} pairs, device type ${r.device_type} (${r.resolution_bits}-bit); ch${channel} min ${r['ch' + channel].min}, max ${r['ch' + channel].max}`;
  $('#capture-note').classList.remove('error');
  if (r.spectrum) {
    spectrumMarkers = r.spectrum.markers || [];
    spectrumPlot.setData([r.spectrum.frequency_hz.map((f) => f / 1e6), r.spectrum.dbfs]);
    $('#spectrum-caption').textContent = `${r.spectrum.frequency_hz.length} points of ${r.spectrum.bins} bins, peaks kept`;
  }
  if (r.analysis) showMetrics(r.analysis);
  if (r.time) {
    const t = r.time;
    const channels = t.ch1 ? 2 : 1;
    if (!timePlot || timePlot.series.length !== channels + 1) makeTimePlot(channels);
    const x = t.ch0.map((_, i) => (i / t.fs_hz) * 1e6);
    timePlot.setData(channels === 2 ? [x, t.ch0, t.ch1] : [x, t.ch0]);
    $('#time-caption').textContent = `first ${t.ch0.length} samples`;
  }
}

// A list typed as "1, 2 3": numbers where they read as numbers, the rest as
// typed so the server names what is wrong.
const listOf = (text) => text.split(/[\s,;]+/).filter(Boolean).map((t) => (Number.isFinite(Number(t)) ? Number(t) : t));

// The simulated converter's impairments as the capture view sets them; none
// when every field is empty (the converter stays as it is).
function simulatedConverter(form) {
  const names = ['sim_h2', 'sim_h3', 'sim_noise', 'sim_offset', 'sim_inl_bow', 'sim_dnl', 'sim_missing'];
  if (names.every((n) => form.elements[n].value.trim() === '')) return undefined;
  const f = formFields(form, ['sim_h2', 'sim_h3', 'sim_noise', 'sim_offset', 'sim_inl_bow']);
  const c = { harmonics: [] };
  if (f.sim_h2 !== undefined) c.harmonics.push({ order: 2, dbc: f.sim_h2 });
  if (f.sim_h3 !== undefined) c.harmonics.push({ order: 3, dbc: f.sim_h3 });
  if (f.sim_noise !== undefined) c.noise_lsb = f.sim_noise;
  if (f.sim_offset !== undefined) c.offset_lsb = f.sim_offset;
  if (f.sim_inl_bow !== undefined) c.inl_bow_lsb = f.sim_inl_bow;
  const dnl = listOf(form.elements.sim_dnl.value);
  if (dnl.length) c.dnl_pattern_lsb = dnl;
  const missing = listOf(form.elements.sim_missing.value);
  if (missing.length) c.missing_codes = missing;
  return c;
}

function captureBody(form, names) {
  const body = formFields(form, names);
  if (simulated) {
    const signal = formFields(form, ['signal_hz', 'signal_level']);
    body.signal = { frequency_hz: signal.signal_hz, level: signal.signal_level };
    const converter = simulatedConverter(form);
    if (converter) body.converter = converter;
  }
  return body;
}

// ---- linearity ------------------------------------------------------------------

const linearityPlots = {};
let missingCodes = [];

// Red ticks on the codes never delivered, under the DNL curve.
function missingCodePlugin() {
  return {
    hooks: {
      draw: [(u) => {
        if (!missingCodes.length) return;
        const ctx = u.ctx;
        ctx.save();
        ctx.strokeStyle = '#c62828';
        ctx.lineWidth = Math.max(1, devicePixelRatio || 1);
        const top = u.bbox.top;
        const bottom = u.bbox.top + u.bbox.height;
        for (const code of missingCodes) {
          const x = u.valToPos(code, 'x', true);
          if (!Number.isFinite(x)) continue;
          ctx.beginPath();
          ctx.moveTo(x, top);
          ctx.lineTo(x, bottom);
          ctx.stroke();
        }
        ctx.restore();
      }],
    },
  };
}

// A sine's histogram piles up at both ends: the scale shows the body.
let histogramTop = null;

function makeLinearityPlot(name, label, color, plugins = []) {
  const el = $(`#${name}-plot`);
  if (linearityPlots[name]) return linearityPlots[name];
  const y = name === 'histogram' ? { range: (u, min, max) => [0, histogramTop || max] } : {};
  linearityPlots[name] = new uPlot({
    ...plotSize(el),
    legend: { show: false },
    cursor: { drag: { x: true, y: false } },
    scales: { x: { time: false }, y },
    axes: [{ label: 'code', labelSize: 16, size: 32 }, { label, labelSize: 16, size: 50 }],
    series: [{ label: 'code' }, { label, stroke: color, width: 1, points: { show: false } }],
    plugins,
  }, [[0], [null]], el);
  return linearityPlots[name];
}

function resizeLinearityPlots() {
  for (const [name, plot] of Object.entries(linearityPlots)) plot.setSize(plotSize($(`#${name}-plot`)));
}

function showLinearity(r) {
  const l = r.linearity;
  if (!l.ok) throw new Error(l.error);
  const rows = [
    ['Codes', `${l.first_code}..${l.last_code} of ${l.resolution_bits}-bit`],
    ['Samples', String(l.samples)],
    ['DNL min', `${fixed(l.dnl_min)} LSB @ ${l.dnl_min_code}`],
    ['DNL max', `${fixed(l.dnl_max)} LSB @ ${l.dnl_max_code}`],
    ['INL min', `${fixed(l.inl_min)} LSB @ ${l.inl_min_code}`],
    ['INL max', `${fixed(l.inl_max)} LSB @ ${l.inl_max_code}`],
    ['Missing codes', String(l.missing_codes.length)],
  ];
  const body = document.createElement('tbody');
  for (const [name, value] of rows) {
    const tr = document.createElement('tr');
    const a = document.createElement('td');
    const b = document.createElement('td');
    a.textContent = name;
    b.textContent = value;
    b.dataset.figure = name;
    tr.append(a, b);
    body.append(tr);
  }
  if (l.missing_codes.length) {
    const tr = document.createElement('tr');
    const td = document.createElement('td');
    td.colSpan = 2;
    td.className = 'missing';
    const shown = l.missing_codes.slice(0, 12).join(', ');
    td.textContent = 'missing: ' + shown + (l.missing_codes.length > 12 ? ', …' : '');
    tr.append(td);
    body.append(tr);
  }
  $('#linearity-table').replaceChildren(body);
  // Too few of the sine's phases: the histogram reads the gaps between them.
  const warnings = [...(l.warnings || [])];
  if (l.phases !== undefined && l.phases < l.phases_needed) {
    const fin = r.fs_hz ? ` (${formatHz((l.suggested_cycles * r.fs_hz) / l.samples)})` : '';
    warnings.push(`the samples met only ${l.phases} phases of the sine, and a histogram of ${l.resolution_bits}-bit codes ` +
      `needs ${l.phases_needed}: DNL and INL read the gaps between them, not the codes; ` +
      `${l.samples < l.phases_needed ? `take at least ${l.phases_needed} samples, with` : 'use'} ` +
      `Fin = ${l.suggested_cycles}/${l.samples} x Fs${fin}, a cycle count prime to the samples`);
  }
  $('#linearity-warnings').replaceChildren(...warnings.map((w) => {
    const li = document.createElement('li');
    li.textContent = w;
    return li;
  }));
  const c = l.curves;
  missingCodes = l.missing_codes;
  const counts = c.count.filter((n) => n > 0).sort((a, b) => a - b);
  histogramTop = counts.length ? 3 * counts[Math.floor(counts.length / 2)] : null;
  const per = c.codes_per_point > 1 ? `, ${c.codes_per_point} codes a point (extremes kept)` : '';
  makeLinearityPlot('histogram', 'count', '#1f6feb').setData([c.code, c.count]);
  makeLinearityPlot('dnl', 'DNL', '#b26a00', [missingCodePlugin()]).setData([c.code, c.dnl]);
  makeLinearityPlot('inl', 'INL', '#8250df').setData([c.code, c.inl]);
  $('#histogram-caption').textContent = `${c.code.length} codes${per}; the end codes run off the scale`;
  const m = l.missing_codes.length;
  $('#dnl-caption').textContent = m ? `${m} missing ${m === 1 ? 'code' : 'codes'} marked red` : 'no missing codes';
  $('#inl-caption').textContent = `${fixed(l.inl_min)}..${fixed(l.inl_max)} LSB`;
}

$('#linearity-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const body = captureBody($('#capture-form'), ['channel', 'port', 'lvds_mode', 'device_type', 'reverse_bits', 'encoding']);
  Object.assign(body, formFields(e.target, ['samples']));
  action($('#histogram-btn'), 'Linearity', async () => showLinearity(await post('/api/linearity', body)));
});

// What a capture (and each capture of a live run) is asked for.
const captureFieldNames = ['samples', 'fs_hz', 'window', 'fin_hz', 'harmonics', 'encoding', 'leakage_bins', 'dc_bins',
  'channel', 'port', 'lvds_mode', 'device_type', 'reverse_bits'];

$('#capture-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const form = e.target;
  const body = captureBody(form, captureFieldNames);
  action($('#capture-btn'), 'Capture', async () => {
    try {
      showCapture(await post('/api/capture', body));
    } catch (err) {
      $('#capture-note').textContent = err.message;
      $('#capture-note').classList.add('error');
      throw err;
    }
  });
});

// ---- export -------------------------------------------------------------------

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

const escapeXml = (t) => String(t).replace(/[<>&"]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;' })[c]);

// A plot as SVG: its curves over the scales it shows, with a few ticks.
function plotSvg(u, title) {
  const W = 900, H = 420, L = 60, R = 20, T = 30, B = 40;
  const xs = u.scales.x, ys = u.scales.y;
  const px = (v) => L + ((v - xs.min) / (xs.max - xs.min)) * (W - L - R);
  const py = (v) => T + (1 - (v - ys.min) / (ys.max - ys.min)) * (H - T - B);
  const parts = [`<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}" font-family="sans-serif" font-size="11">`,
    `<rect width="${W}" height="${H}" fill="#fff"/>`, `<text x="${L}" y="18" font-size="13" font-weight="bold">${escapeXml(title)}</text>`,
    `<rect x="${L}" y="${T}" width="${W - L - R}" height="${H - T - B}" fill="none" stroke="#999"/>`];
  for (let i = 0; i <= 5; ++i) {
    const xv = xs.min + ((xs.max - xs.min) * i) / 5;
    const yv = ys.min + ((ys.max - ys.min) * i) / 5;
    parts.push(`<text x="${px(xv)}" y="${H - B + 14}" text-anchor="middle">${+xv.toPrecision(4)}</text>`);
    parts.push(`<text x="${L - 4}" y="${py(yv) + 4}" text-anchor="end">${+yv.toPrecision(4)}</text>`);
  }
  parts.push(`<text x="${(W + L - R) / 2}" y="${H - 6}" text-anchor="middle">${escapeXml(u.axes[0].label || '')}</text>`);
  parts.push(`<text x="14" y="${(H - B + T) / 2}" transform="rotate(-90 14 ${(H - B + T) / 2})" text-anchor="middle">${escapeXml(u.axes[1].label || '')}</text>`);
  for (let s = 1; s < u.series.length; ++s) {
    const points = [];
    const x = u.data[0], y = u.data[s];
    for (let i = 0; i < x.length; ++i) {
      if (y[i] == null || x[i] < xs.min || x[i] > xs.max) continue;
      const yc = Math.min(Math.max(y[i], ys.min), ys.max);
      points.push(`${px(x[i]).toFixed(1)},${py(yc).toFixed(1)}`);
    }
    const stroke = typeof u.series[s].stroke === 'function' ? u.series[s].stroke(u, s) : u.series[s].stroke;
    parts.push(`<polyline fill="none" stroke="${escapeXml(stroke || '#000')}" stroke-width="1" points="${points.join(' ')}"/>`);
  }
  parts.push('</svg>');
  return parts.join('\n');
}

const exportPlots = { spectrum: () => spectrumPlot, time: () => timePlot };

for (const button of document.querySelectorAll('button.export[data-plot]')) {
  button.addEventListener('click', () => {
    const u = exportPlots[button.dataset.plot]();
    const name = button.dataset.plot;
    if (button.dataset.format === 'svg') {
      const title = name === 'spectrum' ? 'Spectrum ' + $('#spectrum-caption').textContent : 'Time signal';
      download(new Blob([plotSvg(u, title)], { type: 'image/svg+xml' }), `${name}.svg`);
    } else {
      u.ctx.canvas.toBlob((blob) => download(blob, `${name}.png`), 'image/png');
    }
  });
}

// ---- live capture ---------------------------------------------------------------

// The live run's figures, which the browser test reads too: each update's
// capture time on the server, and the time from the capture's end to its
// spectrum drawn (server and page on one machine share the wall clock).
const live = { controller: null, updates: 0, drawnAt: [], captureMs: [], latencyMs: [] };
window.omraLive = live;

const now = () => performance.timeOrigin + performance.now();
const mean = (xs) => (xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : NaN);

function showLiveRate() {
  const recent = live.drawnAt.slice(-20);
  const rate = recent.length > 1 ? (1000 * (recent.length - 1)) / (recent[recent.length - 1] - recent[0]) : NaN;
  const wire = 1000 / mean(live.captureMs.slice(-20));
  const latency = mean(live.latencyMs.slice(-20));
  $('#live-rate').textContent = `live: ${live.updates} updates, ${fixed(rate, 1)}/s (captures ${fixed(wire, 1)}/s), ` +
    `${fixed(latency, 0)} ms to drawn`;
}

// Each update is drawn as it comes; the spectrum's draw ends its latency.
function showLiveUpdate(update) {
  showCapture(update);
  const drawn = now();
  live.updates += 1;
  live.drawnAt.push(drawn);
  live.captureMs.push(update.live.capture_ms);
  live.latencyMs.push(drawn - update.live.captured_at_ms);
  const a = update.live.average;
  if (a.count > 1) $('#spectrum-caption').textContent += `, ${a.depth} of ${a.count} averaged (${a.mode})`;
  showLiveRate();
}

// Server-sent events, read from the answer of a POST (so the call is JSON
// like every other); yields {event, data}.
async function* serverEvents(response) {
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  let pending = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    pending += value;
    for (let end = pending.indexOf('\n\n'); end >= 0; end = pending.indexOf('\n\n')) {
      const block = pending.slice(0, end);
      pending = pending.slice(end + 2);
      const e = { event: 'message', data: '' };
      for (const line of block.split('\n')) {
        if (line.startsWith('event: ')) e.event = line.slice(7);
        else if (line.startsWith('data: ')) e.data += line.slice(6);
      }
      yield { event: e.event, data: JSON.parse(e.data) };
    }
  }
}

function setLiveButtons(running) {
  $('#live-btn').disabled = running;
  $('#capture-btn').disabled = running;
  $('#histogram-btn').disabled = running;
  $('#live-stop-btn').disabled = !running;
}

async function runLive() {
  const form = $('#capture-form');
  const averages = formFields(form, ['average_count', 'average_mode']);
  const body = {
    capture: captureBody(form, captureFieldNames),
    average: { count: averages.average_count ?? 1, mode: averages.average_mode || 'exponential' },
  };
  Object.assign(live, { controller: new AbortController(), updates: 0, drawnAt: [], captureMs: [], latencyMs: [] });
  setLiveButtons(true);
  status('Live capture...');
  try {
    const response = await fetch('/api/live', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      signal: live.controller.signal,
    });
    if (!response.ok) {
      const j = await response.json().catch(() => ({}));
      throw new Error(j.error || `HTTP ${response.status}`);
    }
    for await (const { event, data } of serverEvents(response)) {
      if (event === 'capture') showLiveUpdate(data);
      else if (event === 'failure') throw new Error(data.error);
      else if (event === 'end') break;
    }
    status(`Live capture: stopped after ${live.updates} updates`);
  } catch (e) {
    if (e.name === 'AbortError') status(`Live capture: stopped after ${live.updates} updates`);
    else {
      status('Live capture: ' + e.message, true);
      $('#capture-note').textContent = e.message;
      $('#capture-note').classList.add('error');
    }
  } finally {
    live.controller = null;
    setLiveButtons(false);
  }
}

$('#live-btn').addEventListener('click', () => runLive());
$('#live-stop-btn').addEventListener('click', () => {
  // The server ends the stream after its capture; the page stops reading
  // should that answer not come.
  post('/api/live/stop').catch(() => live.controller && live.controller.abort());
});

// ---- registers ----------------------------------------------------------------

const registers = new Map();  // address -> {value, bank1, bank2}
let registerMap = new Map();  // address -> {name, width, access, description, fields}
let pickedRegister = null;

const regName = (address) => (registerMap.get(address) || {}).name;
const regLabel = (address) => (regName(address) ? `${regName(address)} (${hex(address, 3)})` : hex(address, 3));
const fieldValue = (f, v) => (v >> f.low) & ((1 << (f.high - f.low + 1)) - 1);
const placeField = (f, v, x) => {
  const mask = ((1 << (f.high - f.low + 1)) - 1) << f.low;
  return (v & ~mask) | ((x << f.low) & mask);
};

async function loadRegisterMap() {
  const r = await get('/api/register-map');
  registerMap = new Map((r.map ? r.map.registers : []).map((reg) => [reg.address, reg]));
  $('#map-source').textContent = r.map
    ? `Map: ${r.source}${r.map.converter ? ', ' + r.map.converter : ''} (${registerMap.size} registers)`
    : 'No register map: addresses alone (put register-map.json in the working folder)';
  if (registers.size) renderRegisters();
}

// The register's value as its input holds it now (typed, not yet written).
function typedValue(address) {
  const input = document.querySelector(`#register-table input[data-address="${address}"]`);
  const text = input ? input.value.trim() : '';
  const v = /^0x[0-9a-f]+$/i.test(text) ? parseInt(text, 16) : /^\d+$/.test(text) ? Number(text) : NaN;
  return Number.isFinite(v) ? v : (registers.get(address) || {}).value;
}

function setTyped(address, value) {
  const input = document.querySelector(`#register-table input[data-address="${address}"]`);
  if (!input) return;
  input.value = hex(value);
  input.dispatchEvent(new Event('input'));
}

// The picked register's fields, each editable: a field typed changes the
// register's value in the map, written with "Write changed".
function showFields(address) {
  pickedRegister = address;
  for (const b of document.querySelectorAll('#register-table td.name button')) b.classList.toggle('picked', Number(b.dataset.address) === address);
  const info = registerMap.get(address);
  const box = $('#register-fields');
  if (!info) {
    box.replaceChildren();
    return;
  }
  const head = document.createElement('p');
  const strong = document.createElement('strong');
  strong.textContent = `${info.name} ${hex(address, 3)}`;
  head.append(strong, ` ${info.access}, ${info.width} bits. ${info.description || ''}`);
  const rows = [head];
  const value = typedValue(address);
  for (const f of info.fields) {
    const row = document.createElement('div');
    row.className = 'field';
    const name = document.createElement('span');
    name.textContent = f.name + ' ';
    const bits = document.createElement('span');
    bits.className = 'bits';
    bits.textContent = f.high === f.low ? `[${f.low}]` : `[${f.high}:${f.low}]`;
    name.append(bits);
    const input = document.createElement('input');
    input.dataset.field = f.name;
    input.value = value === undefined ? '' : String(fieldValue(f, value));
    input.setAttribute('aria-label', `${info.name}.${f.name}`);
    input.addEventListener('change', () => {
      const x = Number(input.value.trim());
      const max = (1 << (f.high - f.low + 1)) - 1;
      const ok = Number.isInteger(x) && x >= 0 && x <= max;
      input.classList.toggle('invalid', !ok);
      input.title = ok ? '' : `0..${max}`;
      if (ok) setTyped(address, placeField(f, typedValue(address) ?? 0, x));
    });
    const desc = document.createElement('span');
    desc.className = 'desc';
    desc.textContent = f.description || '';
    row.append(name, input, desc);
    rows.push(row);
  }
  box.replaceChildren(...rows);
}

function renderRegisters() {
  const addresses = [...registers.keys()].sort((a, b) => a - b);
  const named = registerMap.size > 0;
  const body = document.createElement('tbody');
  const groups = 3;
  const columns = named ? ['Address', 'Name', 'Value', 'Bank 1', 'Bank 2'] : ['Address', 'Value', 'Bank 1', 'Bank 2'];
  const htr = document.createElement('tr');
  for (let g = 0; g < groups; ++g) for (const c of columns) {
    const th = document.createElement('th');
    th.textContent = c;
    htr.append(th);
  }
  $('#register-table thead').replaceChildren(htr);
  const rows = Math.ceil(addresses.length / groups);
  for (let r = 0; r < rows; ++r) {
    const tr = document.createElement('tr');
    for (let g = 0; g < groups; ++g) {
      const address = addresses[g * rows + r];
      if (address === undefined) {
        tr.append(...Array.from({ length: columns.length }, () => document.createElement('td')));
        continue;
      }
      const reg = registers.get(address);
      const a = document.createElement('td');
      a.className = 'addr';
      a.textContent = hex(address, 3);
      tr.append(a);
      if (named) {
        const n = document.createElement('td');
        n.className = 'name';
        if (regName(address)) {
          const b = document.createElement('button');
          b.type = 'button';
          b.textContent = regName(address);
          b.dataset.address = address;
          b.title = (registerMap.get(address).description || '');
          b.addEventListener('click', () => showFields(address));
          n.append(b);
        }
        tr.append(n);
      }
      const v = document.createElement('td');
      const input = document.createElement('input');
      input.value = reg.value === undefined ? '' : hex(reg.value);
      input.dataset.address = address;
      input.setAttribute('aria-label', 'register ' + regLabel(address));
      input.addEventListener('input', () => {
        const now = input.value.trim().toLowerCase();
        input.classList.toggle('changed', reg.value === undefined || now !== hex(reg.value).toLowerCase());
        if (pickedRegister === address) showFields(address);
      });
      v.append(input);
      const b1 = document.createElement('td');
      const b2 = document.createElement('td');
      b1.className = b2.className = 'bank';
      b1.textContent = reg.bank1 === undefined ? '' : hex(reg.bank1);
      b2.textContent = reg.bank2 === undefined ? '' : hex(reg.bank2);
      if (reg.bank1 !== undefined && reg.bank1 !== reg.bank2) b1.classList.add('differs'), b2.classList.add('differs');
      tr.append(v, b1, b2);
    }
    body.append(tr);
  }
  $('#register-table tbody').replaceWith(body);
  if (pickedRegister !== null) showFields(pickedRegister);
}

// The registers whose banks differ, by name, with the fields that differ.
function showBankDiff(list) {
  const items = list.filter((r) => r.differs).map(({ address, bank1, bank2 }) => {
    const li = document.createElement('li');
    const info = registerMap.get(address);
    const fields = info ? info.fields.filter((f) => fieldValue(f, bank1) !== fieldValue(f, bank2))
      .map((f) => `${f.name} ${fieldValue(f, bank1)}→${fieldValue(f, bank2)}`) : [];
    li.textContent = `${regLabel(address)}: ${hex(bank1)} | ${hex(bank2)}${fields.length ? ' — ' + fields.join(', ') : ''}`;
    li.dataset.address = address;
    return li;
  });
  if (!items.length) {
    const li = document.createElement('li');
    li.textContent = 'the banks agree';
    items.push(li);
  }
  $('#bank-diff').replaceChildren(...items);
}

async function readAll() {
  const r = await post('/api/registers/read-all');
  for (const { address, value } of r.registers) {
    const reg = registers.get(address) || {};
    reg.value = value;
    registers.set(address, reg);
  }
  renderRegisters();
  $('#regs-note').textContent = `${r.registers.length} registers read`;
}

$('#regs-read-btn').addEventListener('click', (e) => action(e.target, 'Reading all registers', readAll));

$('#regs-compare-btn').addEventListener('click', (e) => action(e.target, 'Comparing the banks', async () => {
  const r = await post('/api/registers/compare', { first: $('#cmp-first').value.trim(), last: $('#cmp-last').value.trim() });
  for (const { address, bank1, bank2 } of r.registers) {
    const reg = registers.get(address) || {};
    reg.bank1 = bank1;
    reg.bank2 = bank2;
    registers.set(address, reg);
  }
  renderRegisters();
  showBankDiff(r.registers);
  $('#regs-note').textContent = `${r.differences} ${r.differences === 1 ? 'difference' : 'differences'} between the banks`;
}));

$('#regs-write-btn').addEventListener('click', (e) => action(e.target, 'Writing registers', async () => {
  const changed = [...document.querySelectorAll('#register-table input.changed')];
  if (!changed.length) {
    $('#regs-note').textContent = 'nothing changed';
    return;
  }
  const writes = changed.map((input) => ({ address: Number(input.dataset.address), value: input.value.trim() }));
  await post('/api/registers/write', { registers: writes });
  // Read back what was written, so the map shows what the converter holds.
  const back = await post('/api/registers/read', { addresses: writes.map((w) => w.address) });
  for (const { address, value } of back.registers) {
    const reg = registers.get(address);
    reg.value = value;
    // The banks were read before the write: compare again to see them.
    reg.bank1 = reg.bank2 = undefined;
  }
  renderRegisters();
  $('#regs-note').textContent = `wrote and read back ${writes.length} ${writes.length === 1 ? 'register' : 'registers'}`;
}));

// ---- test runs ----------------------------------------------------------------

// The settings editor: what the settings file holds (the defaults for a new
// one), checked by planning the test before it is saved, each fault beside
// its field.
const settingsForm = $('#settings-form');
const settingsNames = [...settingsForm.querySelectorAll('input')].map((i) => i.name);
const textSettings = new Set(['device', 'line_header', 'file_path', 'comments']);

// Numbers as typed, so the server names what is wrong with one that is not.
function settingsBody() {
  const out = {};
  for (const name of settingsNames) {
    const v = settingsForm.elements[name].value;
    out[name] = textSettings.has(name) ? v : /^-?\d+$/.test(v.trim()) ? Number(v.trim()) : v.trim();
  }
  return out;
}

function showSettingsErrors(errors) {
  for (const span of settingsForm.querySelectorAll('.field-error')) span.textContent = '';
  for (const input of settingsForm.querySelectorAll('input')) input.classList.remove('invalid');
  for (const e of errors || []) {
    const span = e.field && settingsForm.querySelector(`.field-error[data-for="${e.field}"]`);
    if (span) {
      span.textContent = e.error.replace(/^test settings: /, '');
      settingsForm.elements[e.field].classList.add('invalid');
    }
  }
}

async function loadSettings() {
  const file = $('#test-form').elements.settings.value.trim();
  const r = await get('/api/settings?' + new URLSearchParams({ file }).toString());
  for (const name of settingsNames) settingsForm.elements[name].value = r.settings[name];
  showSettingsErrors([]);
  $('#settings-file').textContent = r.exists ? file : `${file} (new: the defaults)`;
  $('#settings-note').textContent = '';
}

async function checkSettings(save) {
  const file = $('#test-form').elements.settings.value.trim();
  try {
    const r = save ? await post('/api/settings/save', { file, settings: settingsBody() })
      : await post('/api/settings/check', { settings: settingsBody() });
    showSettingsErrors([]);
    const p = r.plan;
    $('#settings-note').textContent = `${save ? 'saved to ' + file + ': ' : 'plans: '}${p.trials} ${p.trials === 1 ? 'trial' : 'trials'} of ${p.samples} samples` +
      `, Fin ${formatHz(p.fin_hz)} at ${formatHz(p.fs_hz)}${p.coherent ? ` (coherent, ${p.cycles} cycles)` : ''}`;
    $('#settings-note').classList.remove('error');
    if (save) $('#settings-file').textContent = file;
  } catch (e) {
    showSettingsErrors(e.body && e.body.errors);
    $('#settings-note').textContent = e.message;
    $('#settings-note').classList.add('error');
    throw e;
  }
}

$('#settings-load-btn').addEventListener('click', (e) => action(e.target, 'Loading the settings', loadSettings));
$('#settings-check-btn').addEventListener('click', (e) => action(e.target, 'Checking the settings', () => checkSettings(false)));
settingsForm.addEventListener('submit', (e) => {
  e.preventDefault();
  action($('#settings-save-btn'), 'Saving the settings', () => checkSettings(true));
});

function csvHref(file) {
  return '/api/results.csv?' + new URLSearchParams({ file }).toString();
}

async function loadResults(file) {
  const r = await get('/api/results?' + new URLSearchParams({ file }).toString());
  const table = $('#results-table');
  const [head, body] = tableOf(r.columns, r.rows);
  if (!r.rows.length) {
    const tr = document.createElement('tr');
    const td = document.createElement('td');
    td.className = 'empty';
    td.textContent = 'No rows in ' + file;
    tr.append(td);
    body.append(tr);
  }
  table.replaceChildren(head, body);
  $('#csv-link').href = csvHref(file);
}

jobWatchers.set('test', (job) => {
  progressOf($('#test-progress'), job);
  if (job.state === 'running') $('#test-note').textContent = `${job.phase || 'running'} ${job.done}/${job.total} ${job.unit}`;
  $('#test-stop-btn').disabled = job.state !== 'running';
});

// The last run's rows open their spectra: they are the last rows of the
// results file it appended to.
let lastRun = null;  // {results, rows}
let rowSpectra = [];  // the rows drawn, at most two
let rowSpectrumPlot = null;

function drawRowSpectra() {
  const el = $('#row-spectrum-plot');
  if (rowSpectrumPlot) rowSpectrumPlot.destroy();
  const colors = ['#1f6feb', '#c62828'];
  const series = [{ label: 'MHz', value: (u, v) => (v == null ? '–' : v.toFixed(4) + ' MHz') }];
  rowSpectra.forEach((r, i) => series.push({
    label: `${r.name} trial ${r.trial || 'average'}: SFDR ${fixed(r.analysis.sfdr_dbc)} dBc, ENOB ${fixed(r.analysis.enob)}`,
    stroke: colors[i], width: 1, points: { show: false },
    value: (u, v) => (v == null ? '–' : v.toFixed(1) + ' dBFS'),
  }));
  rowSpectrumPlot = new uPlot({
    ...plotSize(el),
    legend: { show: true },
    scales: { x: { time: false }, y: { range: (u, min) => [Math.min(-140, Math.floor(min / 10) * 10), 5] } },
    axes: [{ label: 'MHz', labelSize: 16, size: 32 }, { label: 'dBFS', labelSize: 16, size: 50 }],
    series,
  }, [rowSpectra[0].spectrum.frequency_hz.map((f) => f / 1e6), ...rowSpectra.map((r) => r.spectrum.dbfs)], el);
  $('#row-spectrum-caption').textContent = rowSpectra.map((r) => `row ${r.index + 1} (${r.name}, trial ${r.trial || 'average'})`).join(' beside ');
}

async function openRow(index, tr) {
  const r = await get('/api/test/spectrum?row=' + index);
  const same = rowSpectra.length && rowSpectra[0].spectrum.frequency_hz.length === r.spectrum.frequency_hz.length;
  rowSpectra = same ? [...rowSpectra.slice(-1), r] : [r];
  for (const t of document.querySelectorAll('#results-table tr.opened')) t.classList.remove('opened');
  for (const s of rowSpectra) {
    const row = document.querySelector(`#results-table tr[data-run-row="${s.index}"]`);
    if (row) row.classList.add('opened');
  }
  if (tr) tr.classList.add('opened');
  drawRowSpectra();
}

async function markOpenableRows(file) {
  if (!lastRun || lastRun.results !== file) return;
  const kept = await get('/api/test/spectra');
  const trs = [...document.querySelectorAll('#results-table tbody tr')];
  const firstOfRun = trs.length - kept.rows;
  trs.forEach((tr, i) => {
    const index = i - firstOfRun;
    if (index < kept.first) return;
    tr.dataset.runRow = index;
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'open-row';
    button.textContent = 'spectrum';
    button.addEventListener('click', () => action(button, 'Opening the row', () => openRow(index, tr)));
    tr.firstElementChild.prepend(button, ' ');
  });
}

$('#test-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const body = formFields(e.target, ['settings', 'results']);
  action($('#test-btn'), 'Test run', async () => {
    await post('/api/test', body);
    const job = await followJob();
    const r = job.result || {};
    lastRun = r.rows ? { results: body.results, rows: r.rows.length } : null;
    await loadResults(body.results);
    await markOpenableRows(body.results);
    if (job.state !== 'done' && !(job.state === 'cancelled' && r.ok)) throw new Error(r.error ? r.error : job.state);
    const rows = r.rows || [];
    const appended = `${rows.length} ${rows.length === 1 ? 'row' : 'rows'} appended to ${body.results}`;
    $('#test-note').textContent = r.cancelled ? `stopped after ${r.trials_done} of ${r.trials} trials; ${appended}` : appended;
  });
});

$('#test-stop-btn').addEventListener('click', () => post('/api/job/cancel').catch((e) => status(e.message, true)));

$('#test-form').elements.results.addEventListener('change', (e) => {
  loadResults(e.target.value).catch((err) => status(err.message, true));
});

// ---- clock and flash ------------------------------------------------------------

// ---- sweeps -----------------------------------------------------------------------

// The curves against Fin, or against the level when the sweep has one frequency.
function drawSweep(rows) {
  const fins = new Set(rows.map((r) => r.fin_hz));
  const axis = fins.size > 1 || !rows.length ? 'fin' : 'level';
  const figures = axis === 'fin' ? ['snr_dbc', 'sinad_dbc', 'sfdr_dbc'] : ['snr_dbc'];
  // One curve per figure, over the rows of the first channel and slice.
  const first = rows[0];
  const slice = rows.filter((r) => first && r.channel === first.channel && r.variant === first.variant &&
    r.fs_hz === first.fs_hz && (axis === 'fin' ? r.level_dbfs === first.level_dbfs : r.fin_hz === first.fin_hz));
  const x = slice.map((r) => (axis === 'fin' ? r.fin_hz / 1e6 : r.figures.vin_dbfs.mean));
  const order = x.map((_, i) => i).sort((a, b) => x[a] - x[b]);
  const data = [order.map((i) => x[i]), ...figures.map((f) => order.map((i) => slice[i].figures[f].mean))];
  const el = $('#sweep-plot');
  if (!sweepPlot || sweepAxis !== axis) {
    if (sweepPlot) sweepPlot.destroy();
    sweepAxis = axis;
    const colors = ['#1f6feb', '#1a7f37', '#8250df'];
    sweepPlot = new uPlot({
      ...plotSize(el),
      legend: { show: true },
      scales: { x: { time: false } },
      axes: [{ label: axis === 'fin' ? 'Fin, MHz' : 'Vin, dBFS', labelSize: 18, size: 36 }, { label: 'dBc', labelSize: 18, size: 50 }],
      series: [{ label: axis === 'fin' ? 'Fin' : 'Vin' },
        ...figures.map((f, k) => ({ label: f, stroke: colors[k], width: 1.5, points: { show: true, size: 6 } }))],
    }, data, el);
  } else {
    sweepPlot.setData(data);
  }
}

function showSweepRows(rows) {
  const columns = ['point', 'variant', 'Fs MHz', 'Fin MHz', 'level dBFS', 'ch', 'Vin dBFS', 'SNR dBc', 'SINAD dBc', 'SFDR dBc', 'verdict'];
  const [head, body] = tableOf(columns, rows.map((r) => {
    const m = (f) => (r.figures[f].mean == null ? '–' : r.figures[f].mean.toFixed(2));
    return [r.point, r.variant, (r.fs_hz / 1e6).toPrecision(6), (r.fin_hz / 1e6).toPrecision(6), r.level_dbfs,
      r.channel, m('vin_dbfs'), m('snr_dbc'), m('sinad_dbc'), m('sfdr_dbc'), r.pass ? 'pass' : 'fail: ' + r.failed.join(' ')]
      .map(String);
  }));
  rows.forEach((r, k) => { if (!r.pass) body.children[k].className = 'fail'; });
  $('#sweep-table').replaceChildren(head, body);
  drawSweep(rows);
}

jobWatchers.set('sweep', (job) => {
  progressOf($('#sweep-progress'), job);
  $('#sweep-stop-btn').disabled = job.state !== 'running';
  if (job.state === 'running') {
    const left = job.result && job.result.remaining_s != null ? `, ${Math.round(job.result.remaining_s)} s left` : '';
    $('#sweep-note').textContent = `point ${job.done} of ${job.total}${left}`;
  }
  if (job.result && job.result.rows) showSweepRows(job.result.rows);
});

$('#sweep-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const body = formFields(e.target, ['plan', 'results', 'report']);
  for (const k of ['results', 'report']) if (body[k] === '') delete body[k];
  body.resume = e.target.elements.resume.checked;
  action($('#sweep-btn'), 'Sweep', async () => {
    await post('/api/sweep', body);
    const job = await followJob();
    const r = job.result || {};
    if (job.state !== 'done' && !(job.state === 'cancelled' && r.ok)) throw new Error(r.error ? r.error : job.state);
    const failing = (r.rows || []).filter((row) => !row.pass).length;
    const verdict = `${(r.rows || []).length} rows, ${failing} failing: ${r.verdict === 'pass' ? 'PASS' : 'FAIL'}`;
    $('#sweep-note').textContent = r.cancelled ? `stopped after ${r.points_done} of ${r.points} points; ${verdict}` :
      verdict + (r.report_files && r.report_files.length ? `; report in ${r.report_files[0]}` : '');
  });
});

$('#sweep-stop-btn').addEventListener('click', () => post('/api/job/cancel').catch((e) => status(e.message, true)));

$('#clock-add-btn').addEventListener('click', (e) => action(e.target, 'Adding the rate to the clock table', async () => {
  const r = await post('/api/clock/add', formFields($('#clock-form'), ['rate', 'table', 'window']));
  $('#clock-output').textContent = `appended to ${r.table}:\n${r.line}\nM × D × rate = ${r.M * r.D * r.rate} (window ${r.window[0]}..${r.window[1]})`;
}));

$('#clock-set-btn').addEventListener('click', (e) => action(e.target, 'Programming the sampling clock', async () => {
  const bar = $('#clock-progress');
  bar.removeAttribute('value');
  try {
    const r = await post('/api/clock/set', formFields($('#clock-form'), ['rate', 'table', 'selector', 'flag']));
    const lines = r.words.map((w) => `R${w.register}\t${w.word}`);
    if (r.output_hz !== undefined) lines.push(`synthesizer output ${formatHz(r.output_hz)} (VCO ${formatHz(r.vco_hz)})`);
    $('#clock-output').textContent = lines.join('\n');
    if (r.output_hz) $('#capture-form').elements.fs_hz.value = String(r.output_hz);
  } finally {
    bar.value = bar.max;
  }
}));

jobWatchers.set('flash', (job) => {
  progressOf($('#flash-progress'), job);
  const out = $('#flash-output');
  if (job.state === 'running') out.textContent = `${job.phase || 'starting'} ${job.unit ? `${job.done}/${job.total} ${job.unit}` : ''}`;
  else if (job.result) {
    const r = job.result;
    out.textContent = r.error ? r.error
      : `programmed ${r.bytes} bytes (${r.pages} pages) from ${r.image}` + (r.verified !== undefined ? `\nverify: ${r.verified ? 'the flash holds the image' : 'differs first at ' + r.first_difference}` : '');
  }
  $('#flash-cancel-btn').disabled = job.state !== 'running';
});

$('#flash-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const body = formFields(e.target, ['image', 'verify']);
  if (!confirm(`Erase the whole configuration flash and program it from ${body.image}?`)) return;
  body.confirm = true;
  action($('#flash-btn'), 'Flash programming', async () => {
    await post('/api/flash', body);
    const job = await followJob();
    if (job.state !== 'done') throw new Error(job.result && job.result.error ? job.result.error : job.state);
  });
});

$('#flash-cancel-btn').addEventListener('click', () => post('/api/job/cancel').catch((e) => status(e.message, true)));

// ---- start ----------------------------------------------------------------------

makeSpectrumPlot();
makeTimePlot(1);
(async () => {
  try {
    const state = await loadState();
    if (state.running) followJob();
    await loadRegisterMap();
    await search();
    status('ready');
  } catch (e) {
    status(e.message, true);
  }
  // What runs on the bench, whoever started it (another page, a script).
  setInterval(async () => {
    if (polling) return;
    try {
      const { running } = await get('/api/state');
      if (running && running.done !== undefined) followJob();
      else showJob(running);
    } catch {
      // The status line already tells of a server that went away.
    }
  }, 2000);
})();

// ---- runs ---------------------------------------------------------------------
// The run records `omra test`, `omra sweep` and this page's test runs keep.

// A table's head and body: `columns` as headers, each row's cells as text
// (or as the node given).
function tableOf(columns, rows) {
  const head = document.createElement('thead');
  const htr = document.createElement('tr');
  for (const c of columns) {
    const th = document.createElement('th');
    th.textContent = c;
    htr.append(th);
  }
  head.append(htr);
  const body = document.createElement('tbody');
  for (const row of rows) {
    const tr = document.createElement('tr');
    for (const c of row) {
      const td = document.createElement('td');
      if (c instanceof Node) td.append(c); else td.textContent = c;
      tr.append(td);
    }
    body.append(tr);
  }
  return [head, body];
}

async function recordsCall(path, params) {
  const r = await get(path + '?' + params.toString());
  if (!r.ok) throw new Error(r.error || path + ' failed');
  return r;
}

function checkedRuns() {
  return [...document.querySelectorAll('#runs-table input[type=checkbox]:checked')].map((c) => c.value);
}

async function listRuns() {
  const f = $('#runs-form').elements;
  const q = new URLSearchParams();
  for (const name of ['part', 'label', 'kind']) if (f[name].value.trim()) q.set(name, f[name].value.trim());
  if (f.figure.value.trim()) q.append('figures', f.figure.value.trim());
  const r = await recordsCall('/api/runs', q);
  const rows = r.runs.map((run) => {
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.value = run.id;
    box.addEventListener('change', () => { $('#runs-compare-btn').disabled = checkedRuns().length < 2; });
    const open = document.createElement('button');
    open.type = 'button';
    open.textContent = 'Open';
    open.className = 'open-run';
    open.addEventListener('click', () => action(open, 'Reading run ' + run.id, () => showRun(run.id)));
    return [box, open, run.id, run.started_at.replace('T', ' ').replace('Z', ''), run.kind, run.status,
      run.part || '–', run.device || '–', run.platform, run.rows, run.labels.join(', ')];
  });
  $('#runs-table').replaceChildren(...tableOf(['', '', 'Run', 'Started (UTC)', 'Kind', 'Status', 'Part', 'Device',
    'Platform', 'Rows', 'Labels'], rows));
  $('#runs-compare-btn').disabled = true;
  $('#runs-note').textContent = `${r.runs.length} ${r.runs.length === 1 ? 'run' : 'runs'} in ${r.store}`;
}

let runSpectrumPlot = null;

function showRunSpectra(run) {
  const el = $('#run-spectrum-plot');
  if (runSpectrumPlot) runSpectrumPlot.destroy();
  runSpectrumPlot = null;
  const kept = run.rows.filter((row) => row.spectrum_dbfs && row.spectrum_dbfs.length > 1).slice(0, 4);
  if (!kept.length) return;
  // Bin k of N/2 + 1 lies at k x Fs / N.
  const bins = kept[0].spectrum_dbfs.length;
  const fs = kept[0].fs_hz || run.fs_hz || 1;
  const x = Array.from({ length: bins }, (_, k) => (k * fs) / (2 * (bins - 1)) / 1e6);
  const colors = ['#1f6feb', '#1a7f37', '#8250df', '#cf222e'];
  const series = [{ label: 'f', value: (u, v) => (v == null ? '–' : v.toFixed(4) + ' MHz') }];
  kept.forEach((row, i) => series.push({
    label: `ch${row.channel} ${row.trial ? 'trial ' + row.trial : 'average'}`, stroke: colors[i], width: 1,
    points: { show: false }, value: (u, v) => (v == null ? '–' : v.toFixed(1) + ' dBFS'),
  }));
  runSpectrumPlot = new uPlot({
    ...plotSize(el),
    legend: { show: true },
    scales: { x: { time: false }, y: { range: (u, min) => [Math.min(-140, Math.floor(min / 10) * 10), 5] } },
    axes: [{ label: 'MHz', labelSize: 18, size: 36 }, { label: 'dBFS', labelSize: 18, size: 50 }],
    series,
  }, [x, ...kept.map((row) => row.spectrum_dbfs.slice(0, bins))], el);
}

async function showRun(id) {
  const r = await recordsCall('/api/runs/show', new URLSearchParams({ run: id, data: '1' }));
  const run = r.run;
  $('#run-title').textContent = `Run ${run.id}: ${run.kind} of ${run.part || 'no part'}, ${run.device || '–'} on ` +
    `${run.platform}, ${run.started_at} (${run.status})`;
  const rows = run.rows.map((row) => [row.name, row.channel, row.trial || 'avg', row.point ?? '–',
    fixed(row.fin_hz / 1e6, 4), fixed(row.enob), fixed(row.sinad_dbc), fixed(row.snr_dbc), fixed(row.sfdr_dbc),
    fixed(row.thd_dbc), fixed(row.nf_dbfs)]);
  $('#run-table').replaceChildren(...tableOf(['Name', 'Ch', 'Trial', 'Point', 'Fin (MHz)', 'ENOB', 'SINAD', 'SNR',
    'SFDR', 'THD', 'NF'], rows));
  showRunSpectra(run);
}

async function compareChecked() {
  const ids = checkedRuns();
  const q = new URLSearchParams();
  for (const id of ids) q.append('runs', id);
  const c = (await recordsCall('/api/runs/compare', q)).comparison;
  const figures = ['enob', 'sinad_dbc', 'snr_dbc', 'sfdr_dbc', 'thd_dbc'];
  const rows = [];
  for (const line of c.lines) {
    const where = `ch${line.channel} ${line.trial ? 'trial ' + line.trial : 'average'}` +
      (line.point == null ? '' : ` point ${line.point}`);
    for (const f of figures) {
      const diffs = line.differences[f].slice(1).map((d) => (d == null ? '–' : (d >= 0 ? '+' : '') + fixed(d)));
      rows.push([where, f, ...line.figures[f].map((v) => fixed(v)), ...diffs]);
    }
  }
  const heads = c.runs.map((run) => `run ${run.id}${run.part ? ' (' + run.part + ')' : ''}`);
  $('#run-title').textContent = `Runs ${c.runs.map((run) => run.id).join(', ')} side by side`;
  $('#run-table').replaceChildren(...tableOf(['Row', 'Figure', ...heads, ...heads.slice(1).map((h) => 'diff ' + h)], rows));
  if (runSpectrumPlot) runSpectrumPlot.destroy();
  runSpectrumPlot = null;
}

$('#runs-form').addEventListener('submit', (e) => {
  e.preventDefault();
  action($('#runs-btn'), 'Listing runs', listRuns);
});
$('#runs-compare-btn').addEventListener('click', (e) => action(e.target, 'Comparing runs', compareChecked));
