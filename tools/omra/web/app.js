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
    if (tab.dataset.view === 'test') {
      // The rows the results file holds so far.
      loadResults($('#test-form').elements.results.value.trim()).catch(() => {});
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

function captureBody(form, names) {
  const body = formFields(form, names);
  if (simulated) {
    const signal = formFields(form, ['signal_hz', 'signal_level']);
    body.signal = { frequency_hz: signal.signal_hz, level: signal.signal_level };
  }
  return body;
}

function showLinearity(r) {
  const l = r.linearity;
  if (!l.ok) throw new Error(l.error);
  const rows = [
    ['section', 'Linearity'],
    ['Codes', `${l.first_code}..${l.last_code} of ${l.resolution_bits}-bit`],
    ['DNL min, LSB', `${fixed(l.dnl_min)} @ ${l.dnl_min_code}`],
    ['DNL max, LSB', `${fixed(l.dnl_max)} @ ${l.dnl_max_code}`],
    ['INL min, LSB', `${fixed(l.inl_min)} @ ${l.inl_min_code}`],
    ['INL max, LSB', `${fixed(l.inl_max)} @ ${l.inl_max_code}`],
    ['Missing codes', String(l.missing_codes.length)],
  ];
  const body = $('#metrics-table tbody');
  for (const old of body.querySelectorAll('tr.linearity, td.empty')) old.closest('tr').remove();
  for (const [name, value] of rows) {
    const tr = document.createElement('tr');
    tr.classList.add('linearity');
    const a = document.createElement('td');
    const b = document.createElement('td');
    if (name === 'section') {
      tr.classList.add('section');
      a.colSpan = 2;
      a.textContent = value;
      tr.append(a);
    } else {
      a.textContent = name;
      b.textContent = value;
      b.dataset.metric = name;
      tr.append(a, b);
    }
    body.append(tr);
  }
}

$('#linearity-btn').addEventListener('click', (e) => {
  const body = captureBody($('#capture-form'), ['samples', 'channel', 'port', 'lvds_mode', 'device_type', 'reverse_bits']);
  action(e.target, 'Linearity', async () => showLinearity(await post('/api/linearity', body)));
});

$('#capture-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const form = e.target;
  const body = captureBody(form, ['samples', 'fs_hz', 'window', 'fin_hz', 'channel', 'port', 'lvds_mode', 'device_type', 'reverse_bits']);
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

// ---- registers ----------------------------------------------------------------

const registers = new Map();  // address -> {value, bank1, bank2}

function renderRegisters() {
  const addresses = [...registers.keys()].sort((a, b) => a - b);
  const body = document.createElement('tbody');
  const groups = 3;
  const rows = Math.ceil(addresses.length / groups);
  for (let r = 0; r < rows; ++r) {
    const tr = document.createElement('tr');
    for (let g = 0; g < groups; ++g) {
      const address = addresses[g * rows + r];
      if (address === undefined) {
        tr.append(...Array.from({ length: 4 }, () => document.createElement('td')));
        continue;
      }
      const reg = registers.get(address);
      const a = document.createElement('td');
      a.className = 'addr';
      a.textContent = hex(address, 3);
      const v = document.createElement('td');
      const input = document.createElement('input');
      input.value = reg.value === undefined ? '' : hex(reg.value);
      input.dataset.address = address;
      input.setAttribute('aria-label', 'register ' + hex(address, 3));
      input.addEventListener('input', () => {
        const now = input.value.trim().toLowerCase();
        input.classList.toggle('changed', reg.value === undefined || now !== hex(reg.value).toLowerCase());
      });
      v.append(input);
      const b1 = document.createElement('td');
      const b2 = document.createElement('td');
      b1.className = b2.className = 'bank';
      b1.textContent = reg.bank1 === undefined ? '' : hex(reg.bank1);
      b2.textContent = reg.bank2 === undefined ? '' : hex(reg.bank2);
      if (reg.bank1 !== undefined && reg.bank1 !== reg.bank2) b1.classList.add('differs'), b2.classList.add('differs');
      tr.append(a, v, b1, b2);
    }
    body.append(tr);
  }
  $('#register-table tbody').replaceWith(body);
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

function csvHref(file) {
  return '/api/results.csv?' + new URLSearchParams({ file }).toString();
}

async function loadResults(file) {
  const r = await get('/api/results?' + new URLSearchParams({ file }).toString());
  const table = $('#results-table');
  const head = document.createElement('thead');
  const htr = document.createElement('tr');
  for (const c of r.columns) {
    const th = document.createElement('th');
    th.textContent = c;
    htr.append(th);
  }
  head.append(htr);
  const body = document.createElement('tbody');
  if (!r.rows.length) {
    const tr = document.createElement('tr');
    const td = document.createElement('td');
    td.className = 'empty';
    td.textContent = 'No rows in ' + file;
    tr.append(td);
    body.append(tr);
  }
  for (const row of r.rows) {
    const tr = document.createElement('tr');
    for (const cell of row) {
      const td = document.createElement('td');
      td.textContent = cell;
      tr.append(td);
    }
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

$('#test-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const body = formFields(e.target, ['settings', 'results']);
  action($('#test-btn'), 'Test run', async () => {
    await post('/api/test', body);
    const job = await followJob();
    await loadResults(body.results);
    const r = job.result || {};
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
  const head = document.createElement('thead');
  const htr = document.createElement('tr');
  for (const c of columns) {
    const th = document.createElement('th');
    th.textContent = c;
    htr.append(th);
  }
  head.append(htr);
  const body = document.createElement('tbody');
  for (const r of rows) {
    const tr = document.createElement('tr');
    if (!r.pass) tr.className = 'fail';
    const m = (f) => (r.figures[f].mean == null ? '–' : r.figures[f].mean.toFixed(2));
    const cells = [r.point, r.variant, (r.fs_hz / 1e6).toPrecision(6), (r.fin_hz / 1e6).toPrecision(6), r.level_dbfs,
      r.channel, m('vin_dbfs'), m('snr_dbc'), m('sinad_dbc'), m('sfdr_dbc'), r.pass ? 'pass' : 'fail: ' + r.failed.join(' ')];
    for (const c of cells) {
      const td = document.createElement('td');
      td.textContent = String(c);
      tr.append(td);
    }
    body.append(tr);
  }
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
