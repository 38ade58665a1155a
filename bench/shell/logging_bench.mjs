// Value logging in the desktop program's real window under a display
// (run_logging_bench.sh gives it Xvfb): one live session of 10, 50 and 125
// holding registers every 100 ms, and of 125 every one of them scaled, each
// in a program run of its own, assigned to a JSON data logger. The page tells what it took from the back end; the
// runner reads the log file as it grows. Prints per run the values logged a
// second against those polled, the lag of the file's newest row behind the
// screen (its arrival time at the page against the clock, sampled every
// 250 ms: median and maximum), the time the file took to catch up once the
// session stopped, whether it then holds every value taken, in order, and
// the back-end calls the page made a second, by command.
//
//   node bench/shell/logging_bench.mjs BUILD_DIR [SECONDS]
import { spawn } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readFileSync, readSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { PassThrough } from 'node:stream';
import { startFakeDevice } from '../../ui/tests/browser/fakeDevice.mjs';

const here = new URL('.', import.meta.url).pathname;
const build = resolve(process.argv[2] ?? join(here, '../../build'));
const SECONDS = Number(process.argv[3] ?? 60);
const SAMPLE_MS = 250;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The rows of a growing JSON log, read as they reach the file: their count
// from `from` (ms) on, the newest one's time, and how many rows do not follow
// the one before as the page sends them (the next address of the same
// update, or the first of a later one).
function logReader(path, count) {
  let offset = 0;
  let partial = '';
  const times = [];
  let last = null;
  const state = { newest: 0, outOfOrder: 0, from: Infinity };
  const entry = /"secs_since_epoch": (\d+),\s*"nanos_since_epoch": (\d+)[\s\S]*?"register_address": (\d+)/g;
  state.rows = () => times.filter((at) => at >= state.from).length;
  state.read = () => {
    let fd;
    try {
      fd = openSync(path, 'r');
    } catch {
      return state;
    }
    const size = statSync(path).size;
    if (size > offset) {
      const chunk = Buffer.alloc(size - offset);
      readSync(fd, chunk, 0, chunk.length, offset);
      offset = size;
      partial += chunk.toString('utf8');
      const end = partial.lastIndexOf('\n}');
      if (end >= 0) {
        const whole = partial.slice(0, end + 2);
        partial = partial.slice(end + 2);
        for (const m of whole.matchAll(entry)) {
          const at = Number(m[1]) * 1000 + Number(m[2]) / 1e6;
          const address = Number(m[3]);
          const follows = last === null ||
            (at === last.at && address === last.address + 1) ||
            (at >= last.at && address === 0 && last.address === count - 1);
          if (!follows) state.outOfOrder += 1;
          last = { at, address };
          times.push(at);
          state.newest = Math.max(state.newest, at);
        }
      }
    }
    closeSync(fd);
    return state;
  };
  return state;
}

const quantile = (list, q) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
};

async function run(port, count, scaled) {
  const dir = mkdtempSync(join(tmpdir(), 'pellorin-logging-bench-'));
  const script = join(dir, 'page.js');
  const page = readFileSync(join(here, 'logging_page.js'), 'utf8')
    .replaceAll('@COUNT@', count)
    .replaceAll('@PORT@', port)
    .replaceAll('@DIR@', join(dir, 'logs'))
    .replaceAll('@SECONDS@', SECONDS)
    .replaceAll('@SCALED@', scaled);
  writeFileSync(script, page);
  const child = spawn(join(build, 'pellorin_smoke'), [script, join(dir, 'unused.png')], {
    cwd: dir,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  // The page's console lines come on either stream; both are read, or a full pipe would stop the program.
  const lines = new PassThrough();
  child.stdout.pipe(lines);
  child.stderr.pipe(lines);
  const file = logReader(join(dir, 'logs', 'bench.json'), count);
  const seen = [];
  const polledAt = [];
  let total = null;
  let calls = {};
  let done = false;
  let ended = null;
  createInterface({ input: lines }).on('line', (line) => {
    seen.push(line);
    const m = line.match(/BENCH (\S+) ?(.*)$/);
    if (!m) return;
    const [, what, rest] = m;
    if (what === 'logging-from') file.from = Number(rest);
    else if (what === 'polled') {
      const [n, , at] = rest.split(' ');
      polledAt.push({ n: Number(n), at: Number(at), rows: file.read().rows() });
    } else if (what === 'polled-total') total = Number(rest);
    else if (what === 'calls') calls = JSON.parse(rest);
    else if (what === 'done') done = true;
  });
  child.on('exit', (code) => (ended = code));

  const lags = [];
  const limit = Date.now() + (SECONDS + 300) * 1000;
  while (!done) {
    if (ended !== null || Date.now() > limit) {
      child.kill('SIGKILL');
      throw new Error(`the run of ${count} registers did not finish; its last lines:\n${seen.slice(-20).join('\n')}`);
    }
    await sleep(SAMPLE_MS);
    file.read();
    if (polledAt.length > 0 && total === null && file.newest > 0) lags.push(Date.now() - file.newest);
  }
  // Once stopped, the file catches up with what the page took (or gives up after two minutes).
  const stopped = Date.now();
  let rows = file.read().rows();
  for (let quiet = Date.now(); rows < total && Date.now() - quiet < 120000; await sleep(SAMPLE_MS)) {
    const now = file.read().rows();
    if (now !== rows) quiet = Date.now();
    rows = now;
  }
  const caughtUp = rows >= total ? `${((Date.now() - stopped) / 1000).toFixed(1)} s` : 'never';
  child.kill('SIGKILL');
  rmSync(dir, { recursive: true, force: true });

  // Rates over the timed stretch, the first second left out.
  const first = polledAt[0];
  const last = polledAt[polledAt.length - 1];
  const secs = (last.at - first.at) / 1000;
  const perSecond = (n) => (n / secs).toFixed(0);
  console.log(
    `${String(count).padStart(3)} registers at 100 ms${scaled ? ', every one scaled' : ''}: polled ${perSecond(last.n - first.n)}/s, ` +
      `logged ${perSecond(last.rows - first.rows)}/s; newest row behind the screen: median ` +
      `${(quantile(lags, 0.5) / 1000).toFixed(2)} s, max ${(Math.max(...lags) / 1000).toFixed(2)} s; ` +
      `caught up ${caughtUp} after the stop; file ${rows} of ${total} values taken, ${file.outOfOrder} out of order`,
  );
  const byCommand = Object.entries(calls)
    .map(([name, c]) => `${name} ${(c.n / (SECONDS + 0.5)).toFixed(0)}/s (mean ${(c.ms / c.n).toFixed(2)} ms)`)
    .join(', ');
  console.log(`    calls: ${byCommand}`);
}

const device = await startFakeDevice();
// Values change on every poll, as on a working plant.
const ticker = setInterval(() => {
  device.set('holding_registers', 0, Array.from({ length: 125 }, (_, i) => (i * 3 + Date.now() / 100) & 0xffff));
}, 100);
try {
  for (const [count, scaled] of [[10, false], [50, false], [125, false], [125, true]]) await run(device.port, count, scaled);
} finally {
  clearInterval(ticker);
  await device.stop();
}
process.exit(0);
