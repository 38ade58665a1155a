// Resident memory of the back end under live traffic: one session of 125
// holding registers polled every 100 ms with its traffic log (1000 entries
// once full) read once a second, as the monitoring view does. Each program
// runs three ways at once, so all three see the same stretch of machine
// load: as built; the anchor, the same run with glibc's arenas capped from
// outside (MALLOC_ARENA_MAX=2); and idle, with no session. Per run: the
// resident size (VmRSS of the program's own process; the desktop's web
// processes are not counted) when the run begins, its peak and at the end,
// the log answer's time (p50, p95; through the HTTP bridge for the test
// host, through the window's bridge for the desktop) and the polls a second.
//
//   node bench/memory/log_reading.mjs BUILD_DIR [SECONDS] [testhost|desktop|both]
//   (defaults: ../../build, 90, both; the desktop program needs a display:
//    bench/memory/run_memory_bench.sh runs this under Xvfb)
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { PassThrough } from 'node:stream';
import { startFakeDevice } from '../../ui/tests/browser/fakeDevice.mjs';
import { startHost } from '../../ui/tests/browser/harness.mjs';

const here = new URL('.', import.meta.url).pathname;
const build = resolve(process.argv[2] ?? join(here, '../../build'));
const SECONDS = Number(process.argv[3] ?? 90);
const WHICH = process.argv[4] ?? 'both';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const RUNS = [
  { name: 'as built', live: true, env: {} },
  { name: 'anchor (MALLOC_ARENA_MAX=2)', live: true, env: { MALLOC_ARENA_MAX: '2' } },
  { name: 'idle', live: false, env: {} },
];

// VmRSS and its anonymous part (the heap; the rest is mapped files, shared
// libraries above all), in MB.
function resident(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const mb = (key) => Number(status.match(new RegExp(`${key}:\\s+(\\d+) kB`))[1]) / 1024;
  return { rss: mb('VmRSS'), anon: mb('RssAnon') };
}

// Samples the process's resident size once a second for the run's length.
async function sampleResident(pid) {
  const samples = [resident(pid)];
  for (let s = 0; s < SECONDS; s++) {
    await sleep(1000);
    samples.push(resident(pid));
  }
  return samples;
}

function polls(entries) {
  const sent = entries.filter((e) => e.direction === 'Tx');
  if (sent.length < 2) return 0;
  return ((sent.length - 1) * 1000) / (sent[sent.length - 1].timestamp - sent[0].timestamp);
}

function summary(name, samples, answers) {
  const at = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const ms = answers.map((a) => a.ms).sort((a, b) => a - b);
  const line = [
    name.padEnd(28),
    `rss-start-MB ${samples[0].rss.toFixed(1)}`,
    `peak-MB ${Math.max(...samples.map((s) => s.rss)).toFixed(1)}`,
    `end-MB ${samples[samples.length - 1].rss.toFixed(1)}`,
    `(anonymous ${samples[0].anon.toFixed(1)} -> ${samples[samples.length - 1].anon.toFixed(1)})`,
  ];
  if (answers.length) {
    // The first reads see a log that is still filling up.
    const full = answers.filter((a) => a.entries === 1000);
    const fullMs = full.map((a) => a.ms).sort((a, b) => a - b);
    line.push(`answer-ms p50 ${at(fullMs.length ? fullMs : ms, 0.5).toFixed(1)} p95 ${at(fullMs.length ? fullMs : ms, 0.95).toFixed(1)}`);
    line.push(`polls-per-s ${answers[answers.length - 1].polls.toFixed(2)}`);
  }
  return line.join('  ');
}

async function testhostRun(run, device) {
  const host = await startHost({ binary: join(build, 'pellorin-testhost'), env: run.env });
  const invoke = async (command, args) => {
    const body = await host.post(`/invoke/${command}`, args);
    if ('error' in body) throw new Error(`${command}: ${body.error}`);
    return body.ok;
  };
  const answers = [];
  let stopped = false;
  let reading = Promise.resolve();
  if (run.live) {
    const session_id = `memory-bench-${Date.now()}`;
    await invoke('start_monitoring', {
      config: {
        session_id, ip: '127.0.0.1', port: device.port, device_id: 1, reg_type: 'holding_registers',
        start_address: 0, count: 125, interval_ms: 100, address_offset: 0,
      },
    });
    reading = (async () => {
      while (!stopped) {
        const t0 = performance.now();
        const entries = await invoke('get_modbus_logs', { sessionId: session_id });
        const ms = performance.now() - t0;
        answers.push({ ms, entries: entries.length, polls: polls(entries) });
        await sleep(Math.max(0, 1000 - ms));
      }
    })();
  }
  const samples = await sampleResident(host.pid);
  stopped = true;
  await reading;
  await host.stop();
  return summary(run.name, samples, answers);
}

async function desktopRun(run, device) {
  const dir = mkdtempSync(join(tmpdir(), 'pellorin-memory-bench-'));
  const script = join(dir, 'page.js');
  const page = readFileSync(join(here, 'memory_page.js'), 'utf8');
  writeFileSync(script, page.replace('@MODE@', run.live ? 'live' : 'idle').replace('@PORT@', device.port));
  const child = spawn(join(build, 'pellorin_smoke'), [script, join(dir, 'unused.png')], {
    cwd: dir,
    env: { ...process.env, ...run.env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  // The page's console lines come on either stream; both are read, or a full pipe would stop the program.
  const lines = new PassThrough();
  child.stdout.pipe(lines);
  child.stderr.pipe(lines);
  const answers = [];
  await new Promise((ready, fail) => {
    const timer = setTimeout(() => fail(new Error(`${run.name}: the desktop program did not get ready`)), 60000);
    createInterface({ input: lines }).on('line', (line) => {
      const m = line.match(/BENCH (\w+) ?(.*)$/);
      if (m?.[1] === 'ready') {
        clearTimeout(timer);
        ready();
      } else if (m?.[1] === 'answer') {
        const [ms, entries, rate] = m[2].split(' ').map(Number);
        answers.push({ ms, entries, polls: rate });
      }
    });
    child.on('exit', (code) => fail(new Error(`${run.name}: the desktop program ended early (${code})`)));
  });
  const samples = await sampleResident(child.pid);
  child.kill('SIGKILL');
  rmSync(dir, { recursive: true, force: true });
  return summary(run.name, samples, answers);
}

const device = await startFakeDevice();
// Values change on every poll, as on a working plant.
const ticker = setInterval(() => {
  device.set('holding_registers', 0, Array.from({ length: 125 }, (_, i) => (i * 3 + Date.now() / 100) & 0xffff));
}, 100);
try {
  const programs = { testhost: testhostRun, desktop: desktopRun };
  for (const [program, runOne] of Object.entries(programs)) {
    if (WHICH !== 'both' && WHICH !== program) continue;
    const lines = await Promise.all(RUNS.map((run) => runOne(run, device)));
    console.log(`${program}: resident memory over ${SECONDS} s`);
    for (const line of lines) console.log(`  ${line}`);
  }
} finally {
  clearInterval(ticker);
  await device.stop();
}
