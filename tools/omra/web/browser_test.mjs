// The bench page in a real browser: Debian's chromium, headless, driven by
// puppeteer-core against `omra serve --platform sim`.
//
//   node browser_test.mjs OMRA_TOOL SCREENSHOT_DIR
//
// Loads the page, runs a capture and sees its metrics and spectrum, edits a
// register and reads it back, runs a test from a settings file and sees its
// row, finds the test runs in the Runs tab (a run's rows and spectra, two runs
// compared), runs a sweep whose curves and table fill point by point and stops
// a long one (both recorded too), programs the flash after its confirmation, keeps screenshots of
// the views, and opens a server that needs its token at the address it printed.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import puppeteer from 'puppeteer-core';

const [tool, shotDir] = process.argv.slice(2).map((p) => resolve(p));
if (!tool || !shotDir) {
  console.error('usage: node browser_test.mjs OMRA_TOOL SCREENSHOT_DIR');
  process.exit(2);
}
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
mkdirSync(shotDir, { recursive: true });

const work = mkdtempSync(join(tmpdir(), 'omra-browser-'));
const servers = [];
let browser;
let failures = 0;

function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures += 1;
}

// Starts a server on a free port; resolves with the page's address.
function startServer(listen = '127.0.0.1:0', platform = 'sim') {
  return new Promise((resolvePage, reject) => {
    const server = spawn(tool, ['serve', '--platform', platform, '--listen', listen], { cwd: work });
    servers.push(server);
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/the bench page is at (http:\S+)/);
      if (m) resolvePage(m[1]);
    });
    server.stderr.on('data', (d) => process.stderr.write(d));
    server.on('exit', (code) => reject(new Error(`omra serve ended with ${code}: ${out}`)));
  });
}

async function step(name, fn) {
  try {
    await fn();
  } catch (e) {
    check(false, `${name}: ${e.message}`);
  }
}

async function main() {
  const address = await startServer();
  console.log(`page at ${address}`);
  const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--no-default-browser-check'];
  // Chromium's sandbox refuses to start as root, as CI runs.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: chromium, args, defaultViewport: { width: 1366, height: 768 } });
  const page = await browser.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));
  page.on('dialog', (d) => d.accept());

  await step('load the page', async () => {
    await page.goto(address, { waitUntil: 'networkidle0' });
    await page.waitForFunction(() => document.querySelector('#status-line').textContent === 'ready', { timeout: 15000 });
    const chips = await page.$$eval('.bench-state .chip', (els) => els.map((e) => e.textContent));
    check(chips.includes('capture board ready'), `bench state shown: ${chips.join(' | ')}`);
    check(chips.some((c) => c.startsWith('device type 27')), 'the converter is named');
  });

  await step('capture', async () => {
    await page.$eval('#capture-form [name=samples]', (el) => { el.value = '65536'; });
    await page.$eval('#capture-form [name=signal_hz]', (el) => { el.value = '1234567'; });
    await page.click('#capture-btn');
    await page.waitForSelector('#metrics-table td[data-metric="ENOB"]', { timeout: 15000 });
    const metrics = await page.$$eval('#metrics-table td[data-metric]', (tds) =>
      Object.fromEntries(tds.map((td) => [td.dataset.metric, td.textContent])));
    const enob = parseFloat(metrics.ENOB);
    check(enob > 10 && enob < 13, `ENOB of the simulated 12-bit converter: ${metrics.ENOB}`);
    check(/1\.23\d* MHz/.test(metrics.Fin), `Fin found: ${metrics.Fin}`);
    check(['SINAD', 'SNR', 'SFDR', 'THD', 'NF'].every((k) => metrics[k] && metrics[k] !== '–'), 'SINAD, SNR, SFDR, THD, NF shown');
    check(Object.keys(metrics).filter((k) => /^H[2-6] /.test(k)).length === 5, 'H2..H6 listed');
    const canvas = await page.$eval('#spectrum-plot canvas', (c) => {
      // Some pixel of the plot area is drawn.
      const ctx = c.getContext('2d');
      const data = ctx.getImageData(0, 0, c.width, c.height).data;
      let drawn = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) drawn += 1;
      return { width: c.width, height: c.height, drawn };
    });
    check(canvas.width > 300 && canvas.height > 150 && canvas.drawn > 1000,
      `spectrum canvas ${canvas.width}x${canvas.height}, ${canvas.drawn} pixels drawn`);
    const caption = await page.$eval('#spectrum-caption', (e) => e.textContent);
    check(/points of 32769 bins/.test(caption), `spectrum decimated: ${caption}`);
    const timePoints = await page.evaluate(() => document.querySelector('#time-caption').textContent);
    check(/first \d+ samples/.test(timePoints), `time plot: ${timePoints}`);
    const fits = await page.evaluate(() => document.documentElement.scrollHeight <= innerHeight &&
      document.documentElement.scrollWidth <= innerWidth);
    check(fits, 'the capture view fits 1366x768 without scrolling');
    await page.screenshot({ path: join(shotDir, 'capture-view.png') });
  });

  await step('export the spectrum, samples, figures and plots', async () => {
    const fetched = await page.evaluate(async () => {
      const out = {};
      for (const a of document.querySelectorAll('a.export')) {
        const r = await fetch(a.getAttribute('href'));
        out[a.getAttribute('href')] = { status: r.status, type: r.headers.get('Content-Type'), text: await r.text() };
      }
      return out;
    });
    const spectrum = fetched['/api/export/spectrum.csv'];
    const lines = spectrum.text.split('\r\n').filter(Boolean);
    check(lines[0] === 'frequency_hz,dbfs' && lines.length === 32770, `spectrum CSV of every bin: ${lines.length - 1} rows`);
    const samples = fetched['/api/export/samples.txt'].text.split('\n').filter(Boolean);
    check(samples.length === 65536 && samples.every((l) => /^\d+$/.test(l)), `sample file of ${samples.length} codes`);
    check(fetched['/api/export/samples.csv'].text.startsWith('index,ch0'), 'samples CSV');
    const enob = JSON.parse(fetched['/api/export/metrics.json'].text).enob;
    check(enob > 10 && enob < 13, `metrics JSON: ENOB ${enob}`);
    const downloads = join(work, 'downloads');
    mkdirSync(downloads, { recursive: true });
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    for (const [plot, format] of [['spectrum', 'png'], ['spectrum', 'svg'], ['time', 'svg']])
      await page.click(`button.export[data-plot="${plot}"][data-format="${format}"]`);
    const want = ['spectrum.png', 'spectrum.svg', 'time.svg'];
    for (let i = 0; i < 100 && !want.every((f) => existsSync(join(downloads, f))); ++i) await new Promise((r) => setTimeout(r, 100));
    const got = want.filter((f) => existsSync(join(downloads, f)));
    check(got.length === 3, `plots downloaded: ${got.join(', ')}`);
    if (got.includes('spectrum.png'))
      check(readFileSync(join(downloads, 'spectrum.png')).subarray(1, 4).toString() === 'PNG', 'the spectrum PNG is a PNG');
    if (got.includes('spectrum.svg')) {
      const svg = readFileSync(join(downloads, 'spectrum.svg'), 'utf8');
      check(/<svg[^>]*>[\s\S]*<polyline[^>]*points="[\d., ]{1000,}"/.test(svg), 'the spectrum SVG holds its curve');
    }
  });

  await step('a simulated impairment moves its figure', async () => {
    const set = (name, value) => page.$eval(`#capture-form [name=${name}]`, (el, v) => { el.value = v; }, value);
    await set('sim_h3', '-60');
    await page.click('#capture-btn');
    await page.waitForFunction(() => /SFDR/.test(document.querySelector('#metrics-table').textContent) &&
      document.querySelector('#status-line').textContent === 'Capture: done', { timeout: 15000 });
    const sfdr = parseFloat(await page.$eval('#metrics-table td[data-metric="SFDR"]', (td) => td.textContent));
    check(sfdr > 59 && sfdr < 61, `a -60 dBc third harmonic gives SFDR ${sfdr} dBc`);
    await set('sim_h3', '');
  });

  await step('linearity view with a missing code marked', async () => {
    await page.$eval('#capture-form [name=sim_missing]', (el) => { el.value = '1500'; });
    await page.$eval('#capture-form [name=signal_level]', (el) => { el.value = '1.02'; });
    await page.click('#tabs button[data-view="linearity"]');
    await page.click('#histogram-btn');
    await page.waitForSelector('#linearity-table td[data-figure="Missing codes"]', { timeout: 15000 });
    const missing = await page.$eval('#linearity-table td.missing', (td) => td.textContent);
    check(/\b1500\b/.test(missing), `the missing code is listed: ${missing}`);
    const caption = await page.$eval('#dnl-caption', (e) => e.textContent);
    check(/missing codes? marked/.test(caption), `DNL plot marks it: ${caption}`);
    const drawn = await page.$$eval('#view-linearity canvas', (cs) => cs.map((c) => {
      const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) n += 1;
      return n;
    }));
    check(drawn.length === 3 && drawn.every((n) => n > 1000), `histogram, DNL and INL drawn: ${drawn.join(', ')} pixels`);
    const dnlMax = await page.$eval('#linearity-table td[data-figure="DNL max"]', (td) => td.textContent);
    check(/^[01]\.\d\d LSB @ 1501$/.test(dnlMax), `the code above the missing one takes its span: DNL max ${dnlMax}`);
    await page.screenshot({ path: join(shotDir, 'linearity-view.png') });
    await page.$eval('#capture-form [name=sim_missing]', (el) => { el.value = ''; });
    await page.$eval('#capture-form [name=signal_level]', (el) => { el.value = '0.9'; });
    await page.click('#tabs button[data-view="capture"]');
  });

  await step('live capture with a register written while it runs', async () => {
    writeFileSync(join(work, 'fpga.bin'), Buffer.alloc(3000, 0xa5));
    await page.$eval('#capture-form [name=samples]', (el) => { el.value = '8192'; });
    await page.$eval('#capture-form [name=average_count]', (el) => { el.value = '4'; });
    await page.click('#live-btn');
    await page.waitForFunction(() => window.omraLive.updates >= 20, { timeout: 30000 });
    const caption = await page.$eval('#spectrum-caption', (e) => e.textContent);
    check(/4 of 4 averaged \(exponential\)/.test(caption), `averaging shown: ${caption}`);
    check(await page.$eval('#capture-btn', (b) => b.disabled), 'single capture off while live');
    // A register written by the page's own map while the run goes on.
    await page.click('#tabs button[data-view="registers"]');
    await page.click('#regs-read-btn');
    await page.waitForSelector('#register-table input[data-address="258"]', { timeout: 15000 });
    const input = await page.$('#register-table input[data-address="258"]');
    await input.click({ clickCount: 3 });
    await input.type('0x33');
    const before = await page.evaluate(() => window.omraLive.updates);
    await page.click('#regs-write-btn');
    await page.waitForFunction(() => /wrote and read back 1 register/.test(document.querySelector('#regs-note').textContent) ||
      document.querySelector('#status-line').classList.contains('error'), { timeout: 15000 });
    const status = await page.$eval('#status-line', (e) => e.textContent);
    check(/Writing registers: done/.test(status), `register written while live: ${status}`);
    await page.click('#tabs button[data-view="capture"]');
    await page.waitForFunction((n) => window.omraLive.updates >= Math.max(50, n + 10), { timeout: 60000 }, before);
    const rate = await page.$eval('#live-rate', (e) => e.textContent);
    check(/live: \d+ updates, [\d.]+\/s/.test(rate), `update rate shown: ${rate}`);
    const flash = await page.evaluate(async () => (await fetch('/api/flash', { method: 'POST',
      headers: { 'Content-Type': 'application/json' }, body: '{"image":"fpga.bin","confirm":true}' })).status);
    check(flash === 409, `flash refused while live: ${flash}`);
    await page.screenshot({ path: join(shotDir, 'live-view.png') });
    await page.click('#live-stop-btn');
    await page.waitForFunction(() => /stopped after \d+ updates/.test(document.querySelector('#status-line').textContent), { timeout: 15000 });
    const updates = await page.evaluate(() => window.omraLive.updates);
    check(updates >= 50, `live run of ${updates} updates, a register written after ${before}`);
    check(!(await page.$eval('#capture-btn', (b) => b.disabled)), 'capture back on after the live run');
    const reg = await page.evaluate(async () => (await (await fetch('/api/registers/read', { method: 'POST',
      headers: { 'Content-Type': 'application/json' }, body: '{"addresses":[258]}' })).json()).registers[0].value);
    check(reg === 0x33, `register 0x102 holds ${reg}`);
    await page.$eval('#capture-form [name=average_count]', (el) => { el.value = '1'; });
  });

  await step('edit a register and read it back', async () => {
    await page.click('#tabs button[data-view="registers"]');
    await page.click('#regs-read-btn');
    await page.waitForSelector('#register-table input[data-address="257"]', { timeout: 15000 });
    const count = await page.$$eval('#register-table input', (els) => els.length);
    check(count === 61, `register map of ${count} registers`);
    await page.click('#regs-compare-btn');
    await page.waitForFunction(() => /between the banks/.test(document.querySelector('#regs-note').textContent));
    const banks = await page.$$eval('#register-table td.bank', (tds) => tds.filter((t) => t.textContent).length);
    check(banks > 0, `both banks side by side (${banks} bank cells filled)`);
    const input = await page.$('#register-table input[data-address="257"]');
    await input.click({ clickCount: 3 });
    await input.type('0x5a');
    await page.click('#regs-write-btn');
    await page.waitForFunction(() => /wrote and read back 1 register/.test(document.querySelector('#regs-note').textContent), { timeout: 15000 });
    const shown = await page.$eval('#register-table input[data-address="257"]', (el) => el.value);
    check(shown === '0x5A', `register 0x101 reads back ${shown}`);
    const again = await page.evaluate(async () => {
      const r = await fetch('/api/registers/read', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"addresses":[257]}' });
      return (await r.json()).registers[0].value;
    });
    check(again === 0x5a, `the API reads 0x101 as ${again}`);
    await page.screenshot({ path: join(shotDir, 'registers-view.png') });
  });

  await step('registers by name: a field edited, the banks diffed by name', async () => {
    const names = await page.$$eval('#register-table td.name button', (bs) => bs.map((b) => b.textContent));
    check(names.length === 61 && names.includes('BANK_SELECT') && names.includes('BUFFER_CURRENT'), `registers named by the shipped map: ${names.length}`);
    await page.click('#register-table td.name button[data-address="258"]');
    await page.waitForSelector('#register-fields input[data-field="BOOST"]');
    const fields = await page.$$eval('#register-fields .field', (fs) => fs.map((f) => f.textContent));
    check(fields.length === 2 && /BOOST \[7:6\]/.test(fields[0]), `fields of BUFFER_CURRENT: ${fields.join(' | ')}`);
    const before = await page.$eval('#register-table input[data-address="258"]', (el) => parseInt(el.value, 16));
    const boost = await page.$('#register-fields input[data-field="BOOST"]');
    await boost.click({ clickCount: 3 });
    await boost.type('2');
    await boost.press('Tab');
    const typed = await page.$eval('#register-table input[data-address="258"]', (el) => parseInt(el.value, 16));
    check(typed === ((before & 0x3f) | 0x80), `BOOST=2 puts 0b10 into bits 7:6: 0x${before.toString(16)} -> 0x${typed.toString(16)}`);
    await page.click('#regs-write-btn');
    await page.waitForFunction(() => /wrote and read back 1 register/.test(document.querySelector('#regs-note').textContent), { timeout: 15000 });
    const back = await page.evaluate(async () => (await (await fetch('/api/registers/read', { method: 'POST',
      headers: { 'Content-Type': 'application/json' }, body: '{"addresses":[258]}' })).json()).registers[0].value);
    check(back === typed, `BUFFER_CURRENT reads back 0x${back.toString(16)}`);
    await page.click('#regs-compare-btn');
    await page.waitForFunction(() => /between the banks/.test(document.querySelector('#regs-note').textContent));
    const diff = await page.$$eval('#bank-diff li', (lis) => lis.map((li) => li.textContent));
    check(diff.some((d) => /^INPUT_SPAN \(0x101\): 0x[0-9A-F]{2} \| 0x[0-9A-F]{2} — SPAN \d+→\d+/.test(d)), `banks diffed by name and field: ${diff[0]} (${diff.length})`);
    await page.screenshot({ path: join(shotDir, 'registers-view.png') });
  });

  await step('run a test from a settings file', async () => {
    const settings = join(work, 'settings.txt');
    if (!existsSync(settings)) throw new Error('no settings file');
    await page.click('#tabs button[data-view="test"]');
    await page.click('#test-btn');
    await page.waitForFunction(() => /rows? appended/.test(document.querySelector('#test-note').textContent) ||
      document.querySelector('#status-line').classList.contains('error'), { timeout: 30000 });
    const note = await page.$eval('#test-note', (e) => e.textContent);
    const status = await page.$eval('#status-line', (e) => e.textContent);
    check(/1 row appended/.test(note), `test run: ${note} (${status})`);
    const rows = await page.$$eval('#results-table tbody tr', (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));
    check(rows.length === 1 && rows[0].length === 18, `results table row: ${JSON.stringify(rows[0])}`);
    const href = await page.$eval('#csv-link', (a) => a.getAttribute('href'));
    const csv = await page.evaluate(async (h) => (await fetch(h)).text(), href);
    check(csv.split('\r\n').filter(Boolean).length === 2 && csv.startsWith('Line header,Name,'), 'CSV download of the rows');
    await page.screenshot({ path: join(shotDir, 'test-view.png') });
  });

  await step('stop a long test after a trial', async () => {
    await page.$eval('#test-form input[name="settings"]', (e) => { e.value = 'long.txt'; });
    await page.$eval('#test-form input[name="results"]', (e) => { e.value = 'long-results.txt'; });
    await page.click('#test-btn');
    await page.waitForFunction(() => !document.querySelector('#test-stop-btn').disabled &&
      document.querySelector('#test-progress').value >= 1, { timeout: 30000 });
    await page.click('#test-stop-btn');
    await page.waitForFunction(() => /stopped after/.test(document.querySelector('#test-note').textContent) ||
      document.querySelector('#status-line').classList.contains('error'), { timeout: 30000 });
    const note = await page.$eval('#test-note', (e) => e.textContent);
    const m = /stopped after (\d+) of 100000 trials; (\d+) rows? appended/.exec(note);
    check(m && m[1] === m[2] && Number(m[1]) >= 1, `stopped test: ${note}`);
    const rows = await page.$$eval('#results-table tbody tr', (trs) => trs.length);
    check(m && rows === Number(m[1]), `results table holds the ${m && m[1]} rows kept: ${rows}`);
    check(await page.$eval('#test-stop-btn', (b) => b.disabled), 'stop button off after the test');
  });

  await step('the test runs in the Runs tab', async () => {
    await page.click('#tabs button[data-view="runs"]');
    await page.waitForFunction(() => /runs? in /.test(document.querySelector('#runs-note').textContent), { timeout: 15000 });
    const runs = await page.$$eval('#runs-table tbody tr', (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));
    check(runs.length === 2 && runs[0][4] === 'test' && runs[0][5] === 'stopped' && runs[1][5] === 'complete',
      `both page tests recorded, newest first: ${JSON.stringify(runs.map((r) => r.slice(2, 6)))}`);
    await page.click('#runs-table tbody tr:last-child button.open-run');
    await page.waitForFunction(() => /^Run \d+: test/.test(document.querySelector('#run-title').textContent), { timeout: 15000 });
    const rows = await page.$$eval('#run-table tbody tr', (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));
    check(rows.length === 1 && parseFloat(rows[0][5]) > 10, `the run's row with its ENOB: ${JSON.stringify(rows[0])}`);
    const drawn = await page.$eval('#run-spectrum-plot canvas', (c) => {
      const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) n += 1;
      return n;
    });
    check(drawn > 1000, `the run's kept spectrum drawn: ${drawn} pixels`);
    for (const box of await page.$$('#runs-table tbody input[type=checkbox]')) await box.click();
    await page.click('#runs-compare-btn');
    await page.waitForFunction(() => /side by side/.test(document.querySelector('#run-title').textContent), { timeout: 15000 });
    const head = await page.$$eval('#run-table thead th', (ths) => ths.map((th) => th.textContent));
    check(head.length === 5 && /^diff run/.test(head[4]), `two runs compared with their difference: ${JSON.stringify(head)}`);
    const filtered = await page.evaluate(async () => (await (await fetch('/api/runs?' +
      new URLSearchParams({ figures: 'sinad_dbc>=1000' }))).json()).runs.length);
    check(filtered === 0, `a figure filter lets no run through: ${filtered}`);
    await page.screenshot({ path: join(shotDir, 'runs-view.png') });
  });

  await step('a sweep draws its curves point by point and stops', async () => {
    // An SFDR limit no converter meets, over 40..50 MHz alone: the last point fails.
    writeFileSync(join(work, 'sweep.plan'), 'generator = sim\nfs = 100M\nsamples = 4096\n' +
      'frequencies = 5M, 15M, 25M, 35M, 45M\nlevels = -1\nlimits = sweep.limits\n');
    writeFileSync(join(work, 'sweep.limits'), 'snr_dbc 60 -\nsfdr_dbc 200 - fin 40M 50M\n');
    await page.click('#tabs button[data-view="sweep"]');
    await page.click('#sweep-btn');
    await page.waitForFunction(() => /rows, \d+ failing/.test(document.querySelector('#sweep-note').textContent) ||
      document.querySelector('#status-line').classList.contains('error'), { timeout: 30000 });
    const note = await page.$eval('#sweep-note', (e) => e.textContent);
    check(/^5 rows, 1 failing: FAIL; report in sweep-report/.test(note), `sweep: ${note}`);
    const rows = await page.$$eval('#sweep-table tbody tr', (trs) => trs.map((tr) => tr.className));
    check(rows.length === 5 && rows.filter((c) => c === 'fail').length === 1 && rows[4] === 'fail', `sweep rows ${rows}`);
    const drawn = await page.$eval('#sweep-plot', (e) => !!e.querySelector('canvas'));
    check(drawn, 'sweep curves drawn');
    check(existsSync(join(work, 'sweep-report', 'report.html')), 'sweep report written');
    await page.screenshot({ path: join(shotDir, 'sweep-view.png') });

    // A long sweep: the curves grow while it runs, and Stop ends it after a point.
    writeFileSync(join(work, 'long.plan'), 'generator = sim\nfs = 100M\nsamples = 4096\n' +
      'frequencies = range 1M 45M count 3000\n');
    await page.$eval('#sweep-form input[name="plan"]', (e) => { e.value = 'long.plan'; });
    await page.$eval('#sweep-form input[name="report"]', (e) => { e.value = ''; });
    await page.click('#sweep-btn');
    await page.waitForFunction(() => document.querySelectorAll('#sweep-table tbody tr').length >= 3 &&
      !document.querySelector('#sweep-stop-btn').disabled, { timeout: 30000 });
    await page.click('#sweep-stop-btn');
    await page.waitForFunction(() => /stopped after/.test(document.querySelector('#sweep-note').textContent) ||
      document.querySelector('#status-line').classList.contains('error'), { timeout: 30000 });
    const stopped = await page.$eval('#sweep-note', (e) => e.textContent);
    const m = /stopped after (\d+) of 3000 points; (\d+) rows/.exec(stopped);
    check(m && m[1] === m[2] && Number(m[1]) >= 3, `stopped sweep: ${stopped}`);
  });

  await step('make a settings file in the editor, faults beside their fields, and run it', async () => {
    await page.click('#tabs button[data-view="test"]');
    await page.$eval('#test-form input[name="settings"]', (e) => { e.value = 'edited.txt'; });
    await page.$eval('#test-form input[name="results"]', (e) => { e.value = 'edited-results.txt'; });
    await page.$eval('#settings-load-btn', (b) => b.click());
    await page.waitForFunction(() => /new: the defaults/.test(document.querySelector('#settings-file').textContent));
    const set = (name, value) => page.$eval(`#settings-form [name=${name}]`, (el, v) => { el.value = v; }, value);
    await set('fs', '0');
    await set('samples', '2');
    await page.$eval('#settings-save-btn', (b) => b.click());
    await page.waitForFunction(() => document.querySelector('#settings-note').classList.contains('error'), { timeout: 15000 });
    const errors = await page.$$eval('#settings-form .field-error', (ss) => Object.fromEntries(ss.filter((s) => s.textContent).map((s) => [s.dataset.for, s.textContent])));
    check(Object.keys(errors).join(',') === 'fs,samples', `faults beside their fields: ${JSON.stringify(errors)}`);
    check(!existsSync(join(work, 'edited.txt')), 'nothing saved while the settings do not plan');
    await page.screenshot({ path: join(shotDir, 'settings-editor.png') });
    await set('fs', '10000000');
    await set('samples', '8192');
    await set('trials', '3');
    await set('device', 'sim-adc');
    await page.$eval('#settings-save-btn', (b) => b.click());
    await page.waitForFunction(() => /^saved to edited.txt: 3 trials of 8192 samples/.test(document.querySelector('#settings-note').textContent), { timeout: 15000 });
    check(existsSync(join(work, 'edited.txt')), 'the settings file saved');
    // The simulated signal as a converter test wants it (a sweep before
    // leaves the level where its closed loop ended).
    await page.evaluate(async () => fetch('/api/capture', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ samples: 1024, signal: { frequency_hz: 1e6, level: 0.9 }, converter: {} }) }));
    await page.click('#test-btn');
    await page.waitForFunction(() => /appended to edited-results/.test(document.querySelector('#test-note').textContent) ||
      document.querySelector('#status-line').classList.contains('error'), { timeout: 30000 });
    const note = await page.$eval('#test-note', (e) => e.textContent);
    const line = await page.$eval("#status-line", (e) => e.textContent);
    check(/3 rows appended to edited-results.txt/.test(note), `the edited test ran: ${note} (${line})`);
    // Its rows open their spectra, two side by side.
    await page.click('#results-table tr[data-run-row="0"] button.open-row');
    await page.waitForFunction(() => /row 1 \(sim-adc, trial 1\)/.test(document.querySelector('#row-spectrum-caption').textContent), { timeout: 15000 });
    await page.click('#results-table tr[data-run-row="2"] button.open-row');
    await page.waitForFunction(() => / beside row 3 /.test(document.querySelector('#row-spectrum-caption').textContent), { timeout: 15000 });
    const legend = await page.$$eval('#view-test .u-legend .u-series', (ss) => ss.map((s) => s.textContent));
    check(legend.length === 3 && /trial 3: SFDR \d/.test(legend[2]), `two rows' spectra side by side: ${legend.slice(1).join(' | ')}`);
    await page.screenshot({ path: join(shotDir, 'test-view.png') });
  });

  await step('the sweeps in the Runs tab', async () => {
    await page.click('#tabs button[data-view="runs"]');
    await page.select('#runs-form select[name="kind"]', 'sweep');
    await page.click('#runs-btn');
    await page.waitForFunction(() => /runs? in /.test(document.querySelector('#runs-note').textContent) &&
      document.querySelectorAll('#runs-table tbody tr').length === 2, { timeout: 15000 });
    const runs = await page.$$eval('#runs-table tbody tr', (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));
    check(runs.every((r) => r[4] === 'sweep') && runs[0][5] === 'stopped' && runs[1][5] === 'complete' && runs[1][9] === '5',
      `both page sweeps recorded: ${JSON.stringify(runs.map((r) => r.slice(2, 10)))}`);
    await page.click('#runs-table tbody tr:last-child button.open-run');
    await page.waitForFunction(() => /^Run \d+: sweep/.test(document.querySelector('#run-title').textContent), { timeout: 15000 });
    const points = await page.$$eval('#run-table tbody tr', (trs) => trs.map((tr) => tr.children[3].textContent));
    check(points.join(',') === '1,2,3,4,5', `the sweep's rows by point: ${points}`);
  });

  await step('flash with confirmation and progress', async () => {
    writeFileSync(join(work, 'fpga.bin'), Buffer.alloc(3000, 0xa5));
    await page.click('#tabs button[data-view="clock"]');
    await page.click('#flash-btn');
    await page.waitForFunction(() => /verify: the flash holds the image/.test(document.querySelector('#flash-output').textContent), { timeout: 30000 });
    const bar = await page.$eval('#flash-progress', (p) => [p.value, p.max]);
    check(bar[0] === bar[1] && bar[1] > 0, `flash progress bar full: ${bar.join('/')}`);
    await page.screenshot({ path: join(shotDir, 'clock-flash-view.png') });
  });

  await step('a server that needs its token', async () => {
    // Listening beyond loopback: the printed address carries the token once.
    const tokened = await startServer('0.0.0.0:0');
    const second = await browser.newPage();
    second.on('pageerror', (e) => pageErrors.push(e.message));
    await second.goto(tokened, { waitUntil: 'networkidle0' });
    await second.waitForFunction(() => document.querySelector('#status-line').textContent === 'ready', { timeout: 15000 });
    const left = await second.evaluate(() => location.href);
    check(!/token/.test(left), `the token left the address bar: ${left}`);
    const read = await second.evaluate(async () => (await fetch('/api/registers/read-all', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })).status);
    check(read === 200, `calls carry the token as a cookie: ${read}`);
    const plain = await second.evaluate(async () => (await fetch('/api/registers/read-all', {
      method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: '{}' })).status);
    check(plain === 415, `a call that is not JSON is refused: ${plain}`);
    await second.click('#tabs button[data-view="test"]');
    const href = await second.$eval('#csv-link', (a) => a.getAttribute('href') || '');
    check(!/token/.test(href), `the CSV link holds no token: ${href}`);
    await second.close();
  });

  await step('live refresh rate on the chip emulator (timing log)', async () => {
    const emulated = await startServer('127.0.0.1:0', 'ftdi-emu');
    const third = await browser.newPage();
    third.on('pageerror', (e) => pageErrors.push(e.message));
    await third.goto(emulated, { waitUntil: 'networkidle0' });
    await third.waitForFunction(() => document.querySelector('#status-line').textContent === 'ready', { timeout: 15000 });
    await third.$eval('#capture-form [name=samples]', (el) => { el.value = '8192'; });
    await third.click('#live-btn');
    await third.waitForFunction(() => window.omraLive.updates >= 120, { timeout: 60000 });
    await third.click('#live-stop-btn');
    await third.waitForFunction(() => document.querySelector('#live-btn').disabled === false, { timeout: 15000 });
    const t = await third.evaluate(() => {
      const l = window.omraLive;
      // The first updates warm the page up; the figures are of the rest.
      const drawn = l.drawnAt.slice(20);
      const captures = l.captureMs.slice(20);
      const latencies = l.latencyMs.slice(20).sort((a, b) => a - b);
      const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
      return {
        updates: l.updates,
        refreshHz: (1000 * (drawn.length - 1)) / (drawn[drawn.length - 1] - drawn[0]),
        wireHz: 1000 / mean(captures),
        latencyMedian: latencies[Math.floor(latencies.length / 2)],
        latencyMax: latencies[latencies.length - 1],
      };
    });
    // A figure to read, not a timed assertion.
    console.log(`timing: ftdi-emu, 8192 pairs, ${t.updates} updates: page refresh ${t.refreshHz.toFixed(1)}/s, ` +
      `emulated wire ${t.wireHz.toFixed(1)} captures/s (ratio ${(t.refreshHz / t.wireHz).toFixed(2)}), ` +
      `capture end to drawn spectrum median ${t.latencyMedian.toFixed(1)} ms, max ${t.latencyMax.toFixed(1)} ms`);
    check(t.updates >= 120, `live on the chip emulator: ${t.updates} updates`);
    await third.close();
  });

  check(pageErrors.length === 0, `no script errors on the page ${pageErrors.join('; ')}`);
}

const deadline = setTimeout(() => {
  console.error('browser test: no end after 240 s');
  process.exit(1);
}, 240000);

// A settings file of a test run, as omraStoreSettingsToFile writes one: a
// coherent test of the simulated 12-bit converter.
function writeSettings(name, trials) {
  writeFileSync(join(work, name), [
    'Device: sim-adc', 'Resolution: 12 bit', 'Fs: 10000000', 'Fin: 1000000',
    'Number of samples: 16384', 'Data stream: 0', 'Data encoding: 0', 'Coherency: 1',
    'Fixed parameter: 0', 'Enable FFT averaging: 0', `Number of trials: ${trials}`, 'Store to file: 0',
    'Line header: browser', 'File path: samples', 'Comments: none', '', '',
  ].join('\n'));
}

try {
  writeSettings('settings.txt', 1);
  writeSettings('long.txt', 100000);
  await main();
} catch (e) {
  check(false, e.stack || e.message);
} finally {
  clearTimeout(deadline);
  if (browser) await browser.close();
  for (const server of servers) server.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
console.log(failures ? `${failures} browser checks failed` : 'all browser checks passed');
process.exit(failures ? 1 : 0);
