// Update folding in the main window: live monitoring sessions polling the
// fake device through the test host, their updates folded into the page's
// stores in Chromium. Reports the main thread's busy share without and with
// the sessions (the difference is the time spent on updates), the updates
// received per second and the long tasks (over 50 ms) seen. The two phases
// take turns in slices of 5 s (the sessions are started for each live slice
// and removed after it), so that both are sampled across the same stretch
// of a busy machine's time.
//
// usage: node bench/ui/update_folding.mjs [SESSIONS] [REGISTERS] [INTERVAL_MS] [SECONDS]   (per phase)
//        (the test host is build/pellorin-testhost, or PELLORIN_TESTHOST)
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startHost } from '../../ui/tests/browser/harness.mjs';
import { startFakeDevice } from '../../ui/tests/browser/fakeDevice.mjs';
import { openApp } from '../../ui/tests/browser/app.mjs';

const [sessions = 50, registers = 125, intervalMs = 100, seconds = 10] = process.argv.slice(2).map(Number);
process.env.PELLORIN_TESTHOST = resolve(
  process.env.PELLORIN_TESTHOST ?? fileURLToPath(new URL('../../build/pellorin-testhost', import.meta.url)),
);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SLICE_S = 5;

const [host, browser, device] = await Promise.all([startHost(), launchBrowser(), startFakeDevice()]);
// Every register changes between polls, so every update carries new values.
let tick = 0;
const changing = setInterval(() => {
  tick += 1;
  device.set('holding_registers', 0, Array.from({ length: registers }, (_, i) => (tick + i) & 0xffff));
}, intervalMs / 2);

try {
  const { page, context } = await openApp(browser, host);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  await page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks.push(e.duration);
    }).observe({ type: 'longtask' });
  });

  const metrics = async () => {
    const { metrics: list } = await cdp.send('Performance.getMetrics');
    return Object.fromEntries(list.map((m) => [m.name, m.value]));
  };
  const polls = () => page.evaluate(() => {
    let total = 0;
    window.__pellorin.stores.monitoringSessions.subscribe((list) => {
      for (const s of list) total += s.pollCount ?? 0;
    })();
    return total;
  });
  // Each phase's busy time, updates, long tasks and wall time, summed over its slices.
  const phases = new Map();
  const slice = async (label) => {
    const [m0, p0, l0, t0] = [await metrics(), await polls(), await page.evaluate(() => window.__longTasks.length), Date.now()];
    await sleep(SLICE_S * 1000);
    const [m1, p1, t1] = [await metrics(), await polls(), Date.now()];
    const long = await page.evaluate((from) => window.__longTasks.slice(from), l0);
    const sum = phases.get(label) ?? { task: 0, script: 0, polls: 0, long: [], wall: 0 };
    sum.task += m1.TaskDuration - m0.TaskDuration;
    sum.script += m1.ScriptDuration - m0.ScriptDuration;
    sum.polls += p1 - p0;
    sum.long.push(...long);
    sum.wall += (t1 - t0) / 1000;
    phases.set(label, sum);
  };
  const report = (label) => {
    const { task, script, polls: updates, long, wall } = phases.get(label);
    const result = {
      label,
      busyPct: (100 * task) / wall,
      scriptPct: (100 * script) / wall,
      updatesPerS: updates / wall,
      longTasks: long.length,
      longestMs: long.length ? Math.max(...long) : 0,
    };
    console.log(
      `${label.padEnd(18)} main-thread busy ${result.busyPct.toFixed(2)}% (script ${result.scriptPct.toFixed(2)}%), ` +
        `updates/s ${result.updatesPerS.toFixed(0)}, long tasks ${result.longTasks} (longest ${result.longestMs.toFixed(0)} ms)`,
    );
    return result;
  };

  const liveLabel = `${sessions} x ${registers} @ ${intervalMs} ms`;
  for (let round = 0; round < Math.max(1, Math.round(seconds / SLICE_S)); round++) {
    await slice('idle page');
    for (let i = 0; i < sessions; i++) {
      await page.evaluate((r) => window.__pellorin.backendApi.startMonitoring(r), {
        ip: device.host, port: device.port, device_id: (i % 247) + 1, reg_type: 'holding_registers',
        start_address: 0, count: registers, interval_ms: intervalMs, address_offset: 0,
      });
    }
    await sleep(2000);
    await slice(liveLabel);
    // The store's remove also ends the session in the back end.
    await page.evaluate(async () => {
      const { stores } = window.__pellorin;
      let list;
      stores.monitoringSessions.subscribe((v) => (list = v))();
      await Promise.all(list.map((s) => stores.removeMonitoringSession(s.session_id)));
    });
    await sleep(500); // updates already on their way
  }
  const idle = report('idle page');
  const live = report(liveLabel);
  const onUpdates = live.busyPct - idle.busyPct;
  console.log(
    `time on updates: ${onUpdates.toFixed(2)}% of the main thread (${(onUpdates * 10).toFixed(1)} ms per second; goal < 10%), ` +
      `long tasks over 50 ms while live: ${live.longTasks}`,
  );
} finally {
  clearInterval(changing);
  await browser.close();
  await host.stop();
  await device.stop();
}
