// The live mode of the window benchmark (window_bench.mjs --live, under
// Xvfb from run_window_bench.sh): one session of 125 holding registers every
// 100 ms, every value changing on every poll, in the desktop program's real
// window. One table, a row a timed stretch of 20 s:
//   - the floor: a bare WebKitGTK window of the same size showing a bare
//     table of 125 rows whose values change every 100 ms (bare_table.html);
//   - the same floor with the view's markers: that table beside a ring that
//     turns in eight steps a second and the reads and read timing figures,
//     on one 125 ms clock, as the view keeps them moving (the same page, a
//     later stretch);
//   - the monitoring view; the same with the Add Device dialog open; the
//     same without it and the session logged to a CSV data logger;
//   - the welcome screen at rest (window_live_page.js, in one program run).
// Columns: the CPU of the page's (web) process and of the program's own
// process (% of a core), how late the page's timers ran (live_probe.js), the
// typing probe (in the dialog row) and the machine's load: the threads
// runnable (mean over the stretch) and the 1-minute load average at its end.
// The typing probe types 30 keys at 10 a second into the dialog's IP, Port
// and Name fields as real X input (pellorin_x_typist), with a click into
// each field 300 ms after the last key of the one before and its first key
// 200 ms after the click; it tells the keys that went to the field clicked
// for them and left its value as typed so far (so in order), and the 95th
// percentile of a key's time from its sending to the frame showing it.
// With busy, a build runs beside it all (machine_load.mjs).
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { PassThrough } from 'node:stream';
import { startFakeDevice } from '../../ui/tests/browser/fakeDevice.mjs';
import { keepBusy, loadAverage, runnable } from './machine_load.mjs';
import { cpuTree, processCpu, share, webShare } from './process_cpu.mjs';

const here = new URL('.', import.meta.url).pathname;
const ROUNDS = Number(process.env.TYPING_ROUNDS ?? 3);
// Each timed stretch; longer ones leave time to profile a stretch from outside.
const STRETCH_MS = Number(process.env.STRETCH_SECONDS ?? 20) * 1000;
const RUN_LIMIT_MS = 15 * 60000;
// The pointer's calibration point, away from the screen's centre where Xvfb starts it.
const CALIBRATION = [797, 603];

// The typing, field by field: the keys (X keysym names) and what the field
// shows before them. The port's three BackSpaces clear its 502.
const TYPING = [
  { field: 'ip', start: '', keys: [...'127.0.0.1'] },
  { field: 'port', start: '502', keys: ['BackSpace', 'BackSpace', 'BackSpace', ...'5020'] },
  { field: 'name', start: '', keys: [...'bench dev 4720'] },
];
const KEY_MS = 100;
const CLICK_AFTER_KEY_MS = 300;
const KEY_AFTER_CLICK_MS = 200;
const KEYSYM = { '.': 'period', ' ': 'space' };
const DOM_KEY = { BackSpace: 'Backspace' };

// The typist's steps for fields centred at `centres` (screen coordinates),
// and per key what the page should see: its key, field, kind and the value after.
function typingPlan(centres) {
  const steps = [];
  const expected = [];
  let at = 0;
  TYPING.forEach(({ field, start, keys }, i) => {
    if (i > 0) at += CLICK_AFTER_KEY_MS - KEY_MS;
    steps.push(`${at} click ${centres[field][0]} ${centres[field][1]}`);
    at += KEY_AFTER_CLICK_MS;
    let value = start;
    for (const key of keys) {
      steps.push(`${at} key ${KEYSYM[key] ?? key}`);
      const erase = key === 'BackSpace';
      value = erase ? value.slice(0, -1) : value + key;
      expected.push({ step: steps.length - 1, key: DOM_KEY[key] ?? key, field, type: erase ? 'deleteContentBackward' : 'insertText', value });
      at += KEY_MS;
    }
  });
  return { steps, expected };
}

// Sends the steps; resolves with each step's sending time (epoch ms).
function typist(build, steps) {
  return new Promise((resolve, reject) => {
    const child = spawn(join(build, 'pellorin_x_typist'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
    const sent = [];
    createInterface({ input: child.stdout }).on('line', (line) => {
      const [, i, at] = line.split(' ');
      sent[Number(i)] = Number(at);
    });
    child.on('exit', (code) => (code === 0 ? resolve(sent) : reject(new Error(`the typist failed (${code})`))));
    child.stdin.end(steps.join('\n') + '\n');
  });
}

const quantile = (list, q) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};

// A round's keys against the plan: right ones, and each key's time to the screen (Infinity: never shown).
function judgeRound({ expected, sent, result }) {
  let right = 0;
  const delays = expected.map((want, i) => {
    const got = result.keys[i];
    if (got && got.key === want.key && got.field === want.field && got.in === want.field && got.type === want.type && got.value === want.value) right += 1;
    return got?.shown ? got.shown - sent[want.step] : Infinity;
  });
  return { right, delays, values: result.values };
}

// The process under way, ended with the bench whichever way it ends.
let current = null;
process.on('exit', () => current?.kill('SIGKILL'));
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => process.exit(130));

// Runs a window until its page says "done": the CPU of each timed stretch
// (between "NAME-start" and "NAME-end"), other "BENCH" lines to onBench.
function runWindow(command, args, cwd, onBench = () => {}) {
  const child = spawn(command, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  current = child;
  // The page's console lines come on either stream; both are read, or a full pipe would stop the program.
  const lines = new PassThrough();
  child.stdout.pipe(lines);
  child.stderr.pipe(lines);
  const seen = [];
  const rows = {};
  const marks = {};
  const sample = () => ({ tree: cpuTree(child.pid), own: processCpu(child.pid)?.cpu ?? 0, at: performance.now() });
  // The machine's load during each stretch under way, sampled twice a second.
  const sampler = setInterval(() => {
    for (const mark of Object.values(marks)) if (!mark.ended) mark.runnable.push(runnable());
  }, 500);
  return new Promise((done, fail) => {
    const failed = (why) => {
      clearTimeout(timer);
      clearInterval(sampler);
      child.kill('SIGKILL');
      fail(new Error(`${why}; its last lines:\n${seen.slice(-20).join('\n')}`));
    };
    const timer = setTimeout(() => failed(`${command} did not finish in time`), RUN_LIMIT_MS);
    createInterface({ input: lines }).on('line', (line) => {
      seen.push(line);
      const m = line.match(/BENCH (\S+) ?(.*)$/);
      if (!m) return;
      const [, what, rest] = m;
      const edge = what.match(/^(\w+)-(start|end)$/);
      if (edge?.[2] === 'start') marks[edge[1]] = { ...sample(), runnable: [] };
      else if (edge?.[2] === 'end') {
        const from = marks[edge[1]];
        from.ended = true;
        const to = sample();
        const seconds = (to.at - from.at) / 1000;
        const [, p95, , max] = rest.split(' ');
        rows[edge[1]] = {
          web: webShare(share(from.tree, to.tree, seconds)),
          program: ((to.own - from.own) / seconds) * 100,
          late: [Number(p95), Number(max)],
          load: loadAverage().split(' ')[0],
          runnable: from.runnable.reduce((a, b) => a + b, 0) / Math.max(1, from.runnable.length),
        };
      } else if (what === 'failed') failed(`the page gave up waiting for ${rest}`);
      else if (what === 'done') {
        clearTimeout(timer);
        clearInterval(sampler);
        child.kill('SIGKILL');
        current = null;
        done(rows);
      } else onBench(what, rest);
    });
    child.on('exit', (code) => {
      if (current === child) failed(`${command} ended early (${code})`);
    });
  });
}

async function floorRun(build) {
  const dir = mkdtempSync(join(tmpdir(), 'pellorin-window-live-'));
  try {
    const page = join(dir, 'floor.html');
    const probe = readFileSync(join(here, 'live_probe.js'), 'utf8');
    writeFileSync(page, readFileSync(join(here, 'bare_table.html'), 'utf8').replace('@PROBE@', () => probe));
    return await runWindow(join(build, 'pellorin_bare_webview'), ['--page', page], dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function programRun(build, port) {
  const dir = mkdtempSync(join(tmpdir(), 'pellorin-window-live-'));
  const logs = join(dir, 'logs');
  const script = join(dir, 'page.js');
  const page = readFileSync(join(here, 'window_live_page.js'), 'utf8')
    .replaceAll('@PORT@', port)
    .replaceAll('@DIR@', logs)
    .replaceAll('@ROUNDS@', ROUNDS)
    .replaceAll('@STRETCH_MS@', STRETCH_MS);
  writeFileSync(script, readFileSync(join(here, 'live_probe.js'), 'utf8') + '\n' + page);
  let offset = null;
  const typing = [];
  const pending = [];
  try {
    const rows = await runWindow(join(build, 'pellorin_smoke'), [script, join(dir, 'unused.png')], dir, (what, rest) => {
      if (what === 'calibrate') pending.push(typist(build, [`0 move ${CALIBRATION.join(' ')}`]));
      else if (what === 'pointer') {
        const [x, y] = rest.split(' ').map(Number);
        offset = [CALIBRATION[0] - x, CALIBRATION[1] - y];
      } else if (what === 'typing-ready') {
        const centres = Object.fromEntries(
          Object.entries(JSON.parse(rest)).map(([name, [x, y]]) => [name, [x + offset[0], y + offset[1]]]),
        );
        const { steps, expected } = typingPlan(centres);
        const round = { expected };
        const sending = typist(build, steps).then((sent) => (round.sent = sent));
        pending.push(sending);
        typing.push(round);
      } else if (what === 'typing-result') typing.at(-1).result = JSON.parse(rest);
    });
    await Promise.all(pending);
    let csvBytes = 0;
    try {
      for (const name of readdirSync(logs)) csvBytes += statSync(join(logs, name)).size;
    } catch {}
    return { rows, typing: typing.map(judgeRound), csvBytes };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const pct = (v) => `${v.toFixed(1)} %`;
const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(0)} ms` : 'never');

function printTable(title, floor, program) {
  const rounds = program.typing;
  const delays = rounds.flatMap((r) => r.delays);
  const keys = `${rounds.map((r) => `${r.right}/${r.delays.length}`).join(', ')}`;
  const shown = delays.length ? `${ms(quantile(delays, 0.95))} (max ${ms(Math.max(...delays))})` : '-';
  const rows = [
    ['floor: bare window, bare table of 125 rows', floor.floor],
    ['floor with the markers: the same, a ring and two figures on a 125 ms clock', floor.markers],
    ['monitoring view', program.rows.monitoring],
    ['monitoring view, Add Device dialog open', program.rows.dialog, keys, shown],
    ['monitoring view, logged to CSV', program.rows.logged],
    ['welcome screen at rest', program.rows.welcome],
  ];
  console.log('');
  console.log(`| ${title} | page's process | program | page's timers late p95 / max | keys right, per round | key to screen p95 | load: runnable, 1-min average |`);
  console.log('|---|---|---|---|---|---|---|');
  for (const [label, row, k = '-', s = '-'] of rows) {
    console.log(`| ${label} | ${pct(row.web)} | ${pct(row.program)} | ${row.late[0]} / ${row.late[1]} ms | ${k} | ${s} | ${row.runnable.toFixed(1)}, ${row.load} |`);
  }
  rounds.forEach((r, i) => {
    if (r.right < r.delays.length) console.log(`round ${i + 1} ended as ${Object.entries(r.values).map(([f, v]) => `${f} "${v}"`).join(', ')}`);
  });
  console.log(`CSV log: ${program.csvBytes} bytes written`);
}

export async function measureLive(build, { busy }) {
  if (!existsSync(join(build, 'pellorin_x_typist'))) {
    throw new Error(`${build} has no pellorin_x_typist: build a tree with bench/shell/x_typist.cpp ` +
      '(its pellorin_bare_webview has the --page the floor needs as well)');
  }
  const device = await startFakeDevice();
  // Values change on every poll, as on a working plant.
  const ticker = setInterval(() => {
    device.set('holding_registers', 0, Array.from({ length: 125 }, (_, i) => (i * 3 + Date.now() / 100) & 0xffff));
  }, 25);
  let compilers = null;
  try {
    if (busy) compilers = await keepBusy(build);
    const floor = await floorRun(build);
    const program = await programRun(build, device.port);
    const title = `125 registers at 100 ms, all changing: ${busy ? `beside a build (${compilers.state()})` : 'quiet machine'}`;
    printTable(title, floor, program);
  } finally {
    clearInterval(ticker);
    compilers?.stop();
    await device.stop();
  }
}
