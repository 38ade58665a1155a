// Update folding in the main window: live monitoring sessions polling the
// fake device through the test host, their updates folded into the page's
// stores in Chromium. Reports the main thread's busy share without and with
// the sessions (the difference is the time spent on updates), the updates
// received per second and the long tasks (over 50 ms) seen.
//
// usage: node bench/ui/update_folding.mjs [SESSIONS] [REGISTERS] [INTERVAL_MS] [SECONDS]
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
  const measure = async (label) => {
    const [m0, p0, l0, t0] = [await metrics(), await polls(), await page.evaluate(() => window.__longTasks.length), Date.now()];
    await sleep(seconds * 1000);
    const [m1, p1, t1] = [await metrics(), await polls(), Date.now()];
    const long = await page.evaluate((from) => window.__longTasks.slice(from), l0);
    const wall = (t1 - t0) / 1000;
    const result = {
      label,
      busyPct: (100 * (m1.TaskDuration - m0.TaskDuration)) / wall,
      scriptPct: (100 * (m1.ScriptDuration - m0.ScriptDuration)) / wall,
      updatesPerS: (p1 - p0) / wall,
      longTasks: long.length,
      longestMs: long.length ? Math.max(...long) : 0,
    };
    console.log(
      `${label.padEnd(18)} main-thread busy ${result.busyPct.toFixed(2)}% (script ${result.scriptPct.toFixed(2)}%), ` +
        `updates/s ${result.updatesPerS.toFixed(0)}, long tasks ${result.longTasks} (longest ${result.longestMs.toFixed(0)} ms)`,
    );
    return result;
  };

  const idle = await measure('idle page');
  for (let i = 0; i < sessions; i++) {
    await page.evaluate((r) => window.__pellorin.backendApi.startMonitoring(r), {
      ip: device.host, port: device.port, device_id: (i % 247) + 1, reg_type: 'holding_registers',
      start_address: 0, count: registers, interval_ms: intervalMs, address_offset: 0,
    });
  }
  await sleep(2000);
  const live = await measure(`${sessions} x ${registers} @ ${intervalMs} ms`);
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
