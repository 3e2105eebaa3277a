// The bench page in a real browser: Debian's chromium, headless, driven by
// puppeteer-core against `omra serve --platform sim`.
//
//   node browser_test.mjs OMRA_TOOL SCREENSHOT_DIR
//
// Loads the page, runs a capture and sees its metrics and spectrum, edits a
// register and reads it back, runs a test from a settings file and sees its
// row, runs a sweep whose curves and table fill point by point and stops a
// long one, programs the flash after its confirmation, keeps screenshots of the
// views, and opens a server that needs its token at the address it printed.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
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
function startServer(listen = '127.0.0.1:0') {
  return new Promise((resolvePage, reject) => {
    const server = spawn(tool, ['serve', '--platform', 'sim', '--listen', listen], { cwd: work });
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

  await step('linearity of a capture', async () => {
    await page.click('#linearity-btn');
    await page.waitForSelector('#metrics-table td[data-metric="DNL max, LSB"]', { timeout: 15000 });
    const missing = await page.$eval('#metrics-table td[data-metric="Missing codes"]', (td) => td.textContent);
    check(/^\d+$/.test(missing), `linearity shown, ${missing} missing codes`);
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
