// Chart pop-out sync through the test host in Chromium: the main window
// writes SERIES charted registers of one session RATE times a second (as the
// register table does: the whole list per job id into the register data,
// then broadcastRegisterData), a pop-out window of that session's chart
// receives the batches. Reports the latency from a main-window write to the
// pop-out's register data holding it (p50/p99, the 50 ms batching wait
// included), the batches and bytes per second that reach the pop-out, and
// whether both windows end with the same points. A write whose batch also
// carries the next write (two writes within 50 ms) has no latency of its own.
// Two anchors: the ceiling sends every list whole in every batch, as a sync
// answer does; the floor posts the same batches between the two pages with
// no chart work (the main window writes no store, and the pop-out, showing
// another session's chart, takes each batch's arrival from the event itself).
//
// usage: node bench/ui/popout_sync.mjs [SERIES] [RATE] [POINTS] [SECONDS]
//        POINTS is the length of each list (the register table keeps up to 1000)
//        (the test host is build/pellorin-testhost, or PELLORIN_TESTHOST)
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startHost } from '../../ui/tests/browser/harness.mjs';
import { openApp, until } from '../../ui/tests/browser/app.mjs';

const [seriesCount = 12, rate = 10, points = 1000, seconds = 10] = process.argv.slice(2).map(Number);
process.env.PELLORIN_TESTHOST = resolve(
  process.env.PELLORIN_TESTHOST ?? fileURLToPath(new URL('../../build/pellorin-testhost', import.meta.url)),
);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

// mode: 'new' (only new points), 'whole' (whole lists) or 'floor'.
async function run(browser, host, listLength, mode) {
  const { page: main, context } = await openApp(browser, host);
  const whole = mode === 'whole';
  const floor = mode === 'floor';
  const sessionId = `bench${mode}`;
  const chartId = floor ? 'monitoring_elsewhere' : `monitoring_${sessionId}`;
  await main.evaluate(([n, count, session, chart]) => {
    const { stores } = window.__pellorin;
    const now = Date.now();
    const data = {};
    const list = [];
    for (let s = 0; s < n; s++) {
      const jobId = `${session}_${100 + s}`;
      data[jobId] = Array.from({ length: count }, (_, i) => ({ address: 100 + s, value: i, formatted_value: String(i), timestamp: now - (count - i) * 100 }));
      list.push({ id: `series_${s}`, job_id: jobId, register_address: 100 + s, label: `Register ${40100 + s}`, color: '', axis: 'Left', visible: true });
    }
    stores.registerData.set(data);
    stores.chartData.set({ [chart]: list });
    return window.__pellorin.backendApi.openChartWindow({ chartId: chart, title: 'Bench', timeWindow: 300, maxDataPoints: 1000, leftAxisLabel: 'Value' });
  }, [seriesCount, listLength, sessionId, chartId]);
  let window_;
  await until(async () => (window_ = (await host.get('/__test/windows')).find((w) => w.label === `chart-${chartId}`)), { what: 'the pop-out' });
  const popoutContext = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  await popoutContext.addInitScript(() => {
    window.__PELLORIN_TEST__ = true;
  });
  const popout = await popoutContext.newPage();
  await popout.goto(host.base + window_.url);
  await popout.waitForFunction(() => window.__pellorin !== undefined);
  // The pop-out notes when each write's newest point reached its stores,
  // and the size of each batch as it arrived.
  await popout.evaluate(async (fromEvent) => {
    window.__arrivals = new Map();
    window.__batches = [];
    const arrived = (newest, at) => newest !== undefined && !window.__arrivals.has(newest) && window.__arrivals.set(newest, at);
    await window.__PELLORIN__.event.listen('chart-register-data-sync-batch', (e) => {
      window.__batches.push(JSON.stringify(e.payload).length);
      const at = performance.timeOrigin + performance.now();
      if (fromEvent) for (const { data } of e.payload.updates) arrived(data.at(-1)?.timestamp, at);
    });
    if (fromEvent) return;
    window.__pellorin.stores.registerData.subscribe((map) => {
      const at = performance.timeOrigin + performance.now();
      for (const list of Object.values(map)) {
        const newest = list.at(-1)?.timestamp;
        arrived(newest, at);
      }
    });
  }, floor);
  if (floor) {
    // As the sync answer does for the pop-out of that session: the whole lists
    // go once, so that the writes send only their new points.
    await main.evaluate(() => {
      const { stores, chartSync } = window.__pellorin;
      let held;
      stores.registerData.subscribe((map) => (held = map))();
      for (const [jobId, list] of Object.entries(held)) chartSync.broadcastRegisterData(jobId, list, { whole: true });
    });
  }
  await until(() => popout.evaluate(() => window.__arrivals.size > 0), { what: 'the first sync' });
  await popout.evaluate(() => {
    window.__batches = [];
  });

  // Each write is stamped with its own time, which keys its points.
  await main.evaluate(([n, count, session, hz, asWhole, noStore]) => {
    const { stores, chartSync } = window.__pellorin;
    window.__writes = [];
    let held = null;
    stores.registerData.subscribe((map) => (held = map))();
    window.__writer = setInterval(() => {
      const at = performance.timeOrigin + performance.now();
      const timestamp = Math.round(at);
      window.__writes.push(timestamp);
      const lists = {};
      const next = { ...held };
      for (let s = 0; s < n; s++) {
        const jobId = `${session}_${100 + s}`;
        lists[jobId] = next[jobId] = [...held[jobId], { address: 100 + s, value: timestamp % 1000, formatted_value: String(timestamp % 1000), timestamp }].slice(-count);
      }
      held = next;
      if (!noStore) stores.registerData.set(next);
      for (const [jobId, list] of Object.entries(lists)) chartSync.broadcastRegisterData(jobId, list, { whole: asWhole });
    }, 1000 / hz);
  }, [seriesCount, listLength, sessionId, rate, whole, floor]);
  const started = Date.now();
  await sleep(seconds * 1000);
  const writes = await main.evaluate(() => {
    clearInterval(window.__writer);
    return window.__writes;
  });
  const wall = (Date.now() - started) / 1000;
  await sleep(1000);
  const { arrivals, batches } = await popout.evaluate(() => ({ arrivals: [...window.__arrivals], batches: window.__batches }));
  // Both windows must end with the same points per job id.
  const timesPerJob = (page) => page.evaluate(() => {
    let map;
    window.__pellorin.stores.registerData.subscribe((v) => (map = v))();
    return JSON.stringify(Object.entries(map).sort().map(([jobId, list]) => [jobId, list.map((p) => p.timestamp)]));
  });
  const mainLists = JSON.parse(await timesPerJob(main)).filter(([jobId]) => jobId.startsWith(`${sessionId}_`));
  const same = floor ? null : JSON.stringify(mainLists) === (await timesPerJob(popout));
  const arrived = new Map(arrivals);
  const latencies = writes.filter((t) => arrived.has(t)).map((t) => arrived.get(t) - t).sort((a, b) => a - b);
  await popoutContext.close();
  await context.close();
  const bytes = batches.reduce((a, b) => a + b, 0);
  return {
    writes: writes.length,
    received: latencies.length,
    p50: quantile(latencies, 0.5),
    p99: quantile(latencies, 0.99),
    max: latencies.at(-1),
    batchesPerS: batches.length / wall,
    bytesPerS: bytes / wall,
    bytesPerBatch: batches.length ? bytes / batches.length : 0,
    same,
  };
}

const report = (label, r) =>
  console.log(
    `${label.padEnd(34)} latency p50 ${r.p50.toFixed(1)} ms, p99 ${r.p99.toFixed(1)} ms, max ${r.max.toFixed(1)} ms; ` +
      `${r.received}/${r.writes} writes seen; ${r.batchesPerS.toFixed(1)} batches/s, ` +
      `${(r.bytesPerS / 1e6).toFixed(2)} MB/s (${(r.bytesPerBatch / 1e3).toFixed(1)} kB per batch); ` +
      (r.same === null ? 'no pop-out lists kept' : `pop-out lists ${r.same ? 'equal' : 'DIFFER from'} the main window's`),
  );

const [host, browser] = await Promise.all([startHost(), launchBrowser()]);
try {
  const floor = await run(browser, host, points, 'floor');
  report('floor: the same batches, no chart work', floor);
  const full = await run(browser, host, points, 'new');
  report(`${seriesCount} series x ${points} points @ ${rate}/s`, full);
  const anchor = await run(browser, host, points, 'whole');
  report('ceiling: the same, whole lists', anchor);
  console.log(`goal: p99 < 150 ms: ${full.p99 < 150 ? 'met' : 'NOT met'} (${full.p99.toFixed(1)} ms)`);
} finally {
  await browser.close();
  await host.stop();
}
