// The desktop program's real window under a display (run_window_bench.sh
// gives it Xvfb): CPU of the program's processes idle on the welcome screen
// against the anchor, a bare WebKitGTK window showing a static page of the
// same size (measured before and after the program, so both see the same
// machine); the web process's CPU with one live session (10 registers, 1 s,
// chart shown) and with one of 125 registers at 100 ms, against the same
// window idle; and the click-to-painted time of three dialogs in the window
// against the same clicks in Chromium through the test host.
// --live measures the largest session instead (window_live.mjs), with
// --busy beside a build.
//
//   node bench/shell/window_bench.mjs BUILD_DIR [--live [--busy]]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { PassThrough } from 'node:stream';
import { launchBrowser, startHost } from '../../ui/tests/browser/harness.mjs';
import { startFakeDevice } from '../../ui/tests/browser/fakeDevice.mjs';
import { cpuTree, share, webShare } from './process_cpu.mjs';

const here = new URL('.', import.meta.url).pathname;
const args = process.argv.slice(2);
const flags = args.filter((a) => a.startsWith('--'));
const build = resolve(args.find((a) => !a.startsWith('--')) ?? join(here, '../../build'));
if (flags.includes('--live')) {
  const { measureLive } = await import('./window_live.mjs');
  await measureLive(build, { busy: flags.includes('--busy') || process.env.BUSY === '1' });
  process.exit(0);
}
const IDLE_MS = 20000;

const pct = (v) => `${v.toFixed(1)}%`;

async function anchorIdle() {
  const child = spawn(join(build, 'pellorin_bare_webview'), ['--static'], { stdio: 'ignore' });
  await new Promise((r) => setTimeout(r, 5000));
  const before = cpuTree(child.pid);
  await new Promise((r) => setTimeout(r, IDLE_MS));
  const result = share(before, cpuTree(child.pid), IDLE_MS / 1000);
  child.kill();
  return result;
}

async function programRun(port) {
  const dir = mkdtempSync(join(tmpdir(), 'pellorin-window-bench-'));
  const script = join(dir, 'page.js');
  writeFileSync(script, readFileSync(join(here, 'window_page.js'), 'utf8').replace('@MODE@', 'window').replace('@PORT@', port));
  const child = spawn(join(build, 'pellorin_smoke'), [script, join(dir, 'unused.png')], {
    cwd: dir,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const results = { dialogs: [] };
  const marks = {};
  // The page's console lines come on either stream; both are read, or a full pipe would stop the program.
  const lines = new PassThrough();
  child.stdout.pipe(lines);
  child.stderr.pipe(lines);
  const seen = [];
  const failed = (why) => new Error(`${why}; its last lines:\n${seen.slice(-20).join('\n')}`);
  await new Promise((done, fail) => {
    const timer = setTimeout(() => fail(failed('the program run did not finish in time')), 300000);
    createInterface({ input: lines }).on('line', (line) => {
      seen.push(line);
      const m = line.match(/BENCH (.*)$/);
      if (!m) return;
      const [what, ...rest] = m[1].split(' ');
      const phase = what.match(/^(\w+)-(start|end)$/);
      if (phase) {
        const [, name, edge] = phase;
        if (edge === 'start') marks[name] = { cpu: cpuTree(child.pid), at: performance.now() };
        else results[name] = share(marks[name].cpu, cpuTree(child.pid), (performance.now() - marks[name].at) / 1000);
      } else if (what === 'dialog') results.dialogs.push(rest.join(' '));
      else if (what === 'done') {
        clearTimeout(timer);
        done();
      }
    });
    child.on('exit', (code) => fail(failed(`the program ended early (${code})`)));
  });
  child.kill('SIGKILL');
  rmSync(dir, { recursive: true, force: true });
  return results;
}

async function chromiumDialogs(port) {
  const [host, browser] = await Promise.all([startHost(), launchBrowser()]);
  try {
    const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
    await context.addInitScript(readFileSync(join(here, 'window_page.js'), 'utf8').replace('@MODE@', 'chromium').replace('@PORT@', port));
    const page = await context.newPage();
    const lines = [];
    const done = new Promise((resolve) =>
      page.on('console', (msg) => {
        const m = msg.text().match(/^BENCH (.*)$/);
        if (!m) return;
        if (m[1] === 'done') resolve();
        else if (m[1].startsWith('dialog ')) lines.push(m[1].slice(7));
      }),
    );
    await page.goto(`${host.base}/index.html`);
    await done;
    return lines;
  } finally {
    await browser.close();
    await host.stop();
  }
}

const device = await startFakeDevice();
// Values change on every poll, as on a working plant.
const ticker = setInterval(() => {
  device.set('holding_registers', 0, Array.from({ length: 125 }, (_, i) => (i * 3 + Date.now() / 100) & 0xffff));
}, 100);
try {
  const anchorBefore = await anchorIdle();
  const program = await programRun(device.port);
  const anchorAfter = await anchorIdle();
  const chromium = await chromiumDialogs(device.port);

  const anchor = (anchorBefore.total + anchorAfter.total) / 2;
  console.log(`idle welcome screen, all processes: program ${pct(program.idle.total)} ` +
    `(web process ${pct(webShare(program.idle))}), anchor bare static page ${pct(anchor)} ` +
    `(before ${pct(anchorBefore.total)}, after ${pct(anchorAfter.total)})`);
  console.log(`web process: idle ${pct(webShare(program.idle))}, live 10 registers at 1 s with chart ` +
    `${pct(webShare(program.live))}, 125 registers at 100 ms with 12 charted ${pct(webShare(program.fast))}`);
  console.log(`all processes: live ${pct(program.live.total)}, 125 at 100 ms ${pct(program.fast.total)}`);
  for (const line of program.dialogs) console.log(`window   ${line}`);
  for (const line of chromium) console.log(`chromium ${line}`);
} finally {
  clearInterval(ticker);
  await device.stop();
}
process.exit(0);
