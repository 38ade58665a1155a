// Value logging in the desktop program's real window under a display
// (run_logging_bench.sh gives it Xvfb): one live session of 10, 50 and 125
// holding registers every 100 ms, and of 125 every one of them scaled, each
// in a program run of its own, assigned to a JSON data logger. The page tells what it took from the back end; the
// runner reads the log file as it grows. Prints per run the values logged a
// second against those polled (and as a share), the lag of the file's newest
// row behind the screen (its arrival time at the page against the clock,
// sampled every 250 ms: median, maximum, and the medians of the first and
// the last 5 s), the time the file took to catch up once the session
// stopped, whether it then holds every value taken, in order, and the
// back-end calls the page made a second, by command, and the CPU the
// program and its page's process used over the timed stretch (% of a core).
// A run of 125 registers not logged tells what logging adds.
//
// --close ends each run as a user does instead: the window is closed with
// the session running and the unsaved-changes question answered "Close
// Without Saving"; prints what the close lost (the newest value the screen
// showed as it was answered against the file's newest row once the program
// had ended, and the values taken until then missing from the file) and what
// the program said of values it could not log.
//
// --busy (implies --close) keeps the machine busy as a build beside it does:
// for the whole bench, three compilers per core, each compiling one of the
// project's own source files again and again with the build's own command;
// runs 10, 50 and 125 registers, and prints the load average at the start
// and the end of each run.
//
//   node bench/shell/logging_bench.mjs BUILD_DIR [SECONDS] [--close] [--busy]
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readdirSync, readFileSync, readSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { PassThrough } from 'node:stream';
import { startFakeDevice } from '../../ui/tests/browser/fakeDevice.mjs';
import { keepBusy, loadAverage } from './machine_load.mjs';

const here = new URL('.', import.meta.url).pathname;
const flags = process.argv.slice(2).filter((a) => a.startsWith('--'));
const [buildArg, secondsArg] = process.argv.slice(2).filter((a) => !a.startsWith('--'));
const build = resolve(buildArg ?? join(here, '../../build'));
const SECONDS = Number(secondsArg ?? 60);
const BUSY = flags.includes('--busy') || process.env.BUSY === '1';
const CLOSE = BUSY || flags.includes('--close');
const SAMPLE_MS = 250;
// The stretch at either end of a run whose lag samples tell whether the file falls behind.
const EDGE_MS = 5000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The smoke host's controls are real-time signals, numbered by the C library.
const SIGRTMIN = Number(execFileSync('bash', ['-c', 'kill -l RTMIN']).toString());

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
  state.rows = (upTo = Infinity) => times.filter((at) => at >= state.from && at <= upTo).length;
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
const secs = (ms) => `${(ms / 1000).toFixed(2)} s`;
// CPU time (ms) of a process, user and system, from /proc.
const TICK_MS = 1000 / Number(execFileSync('getconf', ['CLK_TCK']).toString());
function cpuMs(pid) {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').split(' ');
    return (Number(fields[11]) + Number(fields[12])) * TICK_MS;
  } catch {
    return NaN;
  }
}
// The page's process: the web process among the program's descendants.
function pageProcessOf(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      parents.set(Number(name), { ppid: Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]), comm });
    } catch {}
  }
  for (const [pid, p] of parents) {
    if (!p.comm.startsWith('WebKitWebProc')) continue;
    for (let up = p.ppid; up > 1; up = parents.get(up)?.ppid ?? 0) if (up === root) return pid;
  }
  return null;
}

// The program of the run under way, ended with the bench whichever way it ends.
let program = null;
let compilers = null;
const endAll = () => {
  compilers?.stop();
  program?.kill('SIGKILL');
};
process.on('exit', endAll);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => process.exit(130));

async function run(port, count, scaled, logged = true) {
  const dir = mkdtempSync(join(tmpdir(), 'pellorin-logging-bench-'));
  const script = join(dir, 'page.js');
  const page = readFileSync(join(here, 'logging_page.js'), 'utf8')
    .replaceAll('@COUNT@', count)
    .replaceAll('@PORT@', port)
    .replaceAll('@DIR@', join(dir, 'logs'))
    .replaceAll('@SECONDS@', SECONDS)
    .replaceAll('@SCALED@', scaled)
    .replaceAll('@LOGGED@', logged)
    .replaceAll('@END@', CLOSE ? 'close' : 'stop');
  writeFileSync(script, page);
  const loadAtStart = loadAverage();
  const child = spawn(join(build, 'pellorin_smoke'), [script, join(dir, 'unused.png')], {
    cwd: dir,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  program = child;
  // The page's console lines come on either stream; both are read, or a full pipe would stop the program.
  const lines = new PassThrough();
  child.stdout.pipe(lines);
  child.stderr.pipe(lines);
  const file = logReader(join(dir, 'logs', 'bench.json'), count);
  const seen = [];
  const polledAt = [];
  let total = null;
  let calls = {};
  let webProcess = null;
  let done = false;
  let ended = null;
  let closeReady = null;
  let closeShown = null;
  let unloggedSaid = null;
  let question = null;
  let replied = false;
  createInterface({ input: lines }).on('line', (line) => {
    seen.push(line);
    if (line.includes('could not be logged in time')) unloggedSaid = line.slice(line.search(/(Up to )?\d+ values? taken/));
    // "SMOKE question TEXT | SECONDARY [BUTTON]..."
    const asked = line.match(/SMOKE question (.*?) \| (.*?)(?: \[|$)/);
    if (asked) question = [asked[1], asked[2]].filter(Boolean).join(' ');
    if (line.includes('SMOKE reply OK')) replied = true;
    const m = line.match(/BENCH (\S+) ?(.*)$/);
    if (!m) return;
    const [, what, rest] = m;
    if (what === 'logging-from') file.from = Number(rest);
    else if (what === 'polled') {
      const [n, , at] = rest.split(' ');
      webProcess ??= pageProcessOf(child.pid);
      polledAt.push({ n: Number(n), at: Number(at), rows: file.read().rows(), cpu: [cpuMs(child.pid), cpuMs(webProcess)] });
    } else if (what === 'polled-total') total = Number(rest);
    else if (what === 'calls') calls = JSON.parse(rest);
    else if (what === 'done') done = true;
    else if (what === 'close-ready') closeReady = rest;
    else if (what === 'close') {
      const [, shown, , taken, , at] = rest.split(' ');
      closeShown = { shown: Number(shown), taken: Number(taken), at: Number(at) };
    }
  });
  child.on('exit', (code) => (ended = code));

  const lags = [];
  const limit = Date.now() + (SECONDS + 300) * 1000;
  const failed = (what) => {
    child.kill('SIGKILL');
    return new Error(`the run of ${count} registers ${what}; its last lines:\n${seen.slice(-20).join('\n')}`);
  };
  while (!done && closeReady === null) {
    if (ended !== null || Date.now() > limit) throw failed('did not finish');
    await sleep(SAMPLE_MS);
    file.read();
    if (polledAt.length > 0 && total === null && file.newest > 0) lags.push({ at: Date.now(), lag: Date.now() - file.newest });
  }

  let ending;
  let rows;
  if (!logged) {
    child.kill('SIGKILL');
    ending = 'not logged';
  } else if (!CLOSE) {
    // Once stopped, the file catches up with what the page took (or gives up after two minutes).
    const stopped = Date.now();
    rows = file.read().rows();
    for (let quiet = Date.now(); rows < total && Date.now() - quiet < 120000; await sleep(SAMPLE_MS)) {
      const now = file.read().rows();
      if (now !== rows) quiet = Date.now();
      rows = now;
    }
    const caughtUp = rows >= total ? `${((Date.now() - stopped) / 1000).toFixed(1)} s` : 'never';
    child.kill('SIGKILL');
    ending = `caught up ${caughtUp} after the stop; file ${rows} of ${total} values taken, ${file.outOfOrder} out of order`;
  } else {
    // The window's close button; the page answers the question it brings.
    process.kill(child.pid, SIGRTMIN);
    const steps = join(dir, 'smoke-steps');
    let asked = 0;
    while (ended === null) {
      if (Date.now() > limit) throw failed('did not end after the close');
      // The program's message of values it could not log waits for its OK.
      if (unloggedSaid !== null && !replied && Date.now() - asked > 1000) {
        writeFileSync(steps, 'question\nreply OK\n');
        process.kill(child.pid, SIGRTMIN + 1);
        asked = Date.now();
      }
      await sleep(100);
    }
    if (closeShown === null) throw failed(`ended without asking about saving (${closeReady})`);
    const endedAfter = Date.now() - closeShown.at;
    file.read();
    rows = file.rows(closeShown.shown);
    const lost = Math.max(0, closeShown.shown - file.newest);
    ending =
      `close lost ${secs(lost)} (${closeShown.taken - rows} values: file ${rows} of ${closeShown.taken} taken until the answer, ` +
      `${file.outOfOrder} out of order); program ended ${secs(endedAfter)} after the answer; ` +
      (unloggedSaid === null ? 'no "Logging Incomplete" message' : `message: "${question ?? unloggedSaid}"`);
  }
  rmSync(dir, { recursive: true, force: true });
  program = null;

  // Rates over the timed stretch, the first second left out.
  const first = polledAt[0];
  const last = polledAt[polledAt.length - 1];
  const timed = (last.at - first.at) / 1000;
  const perSecond = (n) => (n / timed).toFixed(0);
  const lagsFrom = (from, to) => lags.filter((s) => s.at >= from && s.at < to).map((s) => s.lag);
  // No sample when no row reached the file: the lags are NaN then.
  const startLag = lags.length ? quantile(lagsFrom(lags[0].at, lags[0].at + EDGE_MS), 0.5) : NaN;
  const endLag = lags.length ? quantile(lagsFrom(lags.at(-1).at - EDGE_MS, Infinity), 0.5) : NaN;
  const all = lags.map((s) => s.lag);
  const cpu = (k) => `${((100 * (last.cpu[k] - first.cpu[k])) / (last.at - first.at)).toFixed(1)} %`;
  console.log(
    `${String(count).padStart(3)} registers at 100 ms${scaled ? ', every one scaled' : ''}${logged ? '' : ', not logged'}: ` +
      `CPU program ${cpu(0)}, page ${cpu(1)}; polled ${perSecond(last.n - first.n)}/s, ` +
      `logged ${perSecond(last.rows - first.rows)}/s (${((100 * (last.rows - first.rows)) / (last.n - first.n)).toFixed(1)} %); ` +
      `newest row behind the screen: median ${secs(quantile(all, 0.5))}, max ${secs(all.length ? Math.max(...all) : NaN)}, ` +
      `first 5 s ${secs(startLag)}, last 5 s ${secs(endLag)}; ${ending}`,
  );
  const byCommand = Object.entries(calls)
    .map(([name, c]) => `${name} ${(c.n / (SECONDS + 0.5)).toFixed(0)}/s (mean ${(c.ms / c.n).toFixed(2)} ms)`)
    .join(', ');
  console.log(`    calls: ${byCommand}`);
  if (BUSY) console.log(`    load average at the start ${loadAtStart}, at the end ${loadAverage()}; ${compilers.state()}`);
}

const device = await startFakeDevice();
// Values change on every poll, as on a working plant.
const ticker = setInterval(() => {
  device.set('holding_registers', 0, Array.from({ length: 125 }, (_, i) => (i * 3 + Date.now() / 100) & 0xffff));
}, 100);
try {
  if (BUSY) compilers = await keepBusy(build);
  const runs = BUSY
    ? [[10, false], [50, false], [125, false]]
    : [[125, false, false], [10, false], [50, false], [125, false], [125, true]];
  for (const [count, scaled, logged] of runs) await run(device.port, count, scaled, logged);
} finally {
  clearInterval(ticker);
  endAll();
  await device.stop();
}
process.exit(0);
