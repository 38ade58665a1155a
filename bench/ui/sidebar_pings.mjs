// Main-thread cost of the sidebar's ping loops: 100 listed devices, each
// pinged every 5 s (20 pings a second, each answer updating the device
// store and its list entry). Measured as the renderer main thread's busy
// time (Chromium's TaskDuration) per second of wall time in three phases of
// the same page: idle with no devices; the anchor, the same 20 ping_device
// calls a second sent straight through the bridge with no store or view
// behind them (the test host's bridge is an HTTP round trip per call, which
// the desktop window does not pay); and the sidebar with 100 devices. The
// loops' own cost is the sidebar phase minus the anchor.
// usage: node bench/ui/sidebar_pings.mjs [SECONDS]
//        (the test host is build/pellorin-testhost, or PELLORIN_TESTHOST)
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startHost } from '../../ui/tests/browser/harness.mjs';
import { openApp } from '../../ui/tests/browser/app.mjs';
import { startFakeDevice } from '../../ui/tests/browser/fakeDevice.mjs';

process.env.PELLORIN_TESTHOST = resolve(
  process.env.PELLORIN_TESTHOST ?? fileURLToPath(new URL('../../build/pellorin-testhost', import.meta.url)),
);

const seconds = Number(process.argv[2] ?? 30);
const DEVICES = 100;

const [host, browser, device] = await Promise.all([startHost(), launchBrowser(), startFakeDevice()]);
try {
  const { page } = await openApp(browser, host);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const NAMES = ['TaskDuration', 'ScriptDuration', 'LayoutDuration', 'RecalcStyleDuration'];
  const sample = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return Object.fromEntries(NAMES.map((n) => [n, metrics.find((m) => m.name === n).value]));
  };
  const measure = async () => {
    const b0 = await sample();
    const t0 = performance.now();
    await new Promise((r) => setTimeout(r, seconds * 1000));
    const b1 = await sample();
    const wall = (performance.now() - t0) / 1000;
    const share = (n) => (b1[n] - b0[n]) / wall;
    return { task: share('TaskDuration'), page: share('ScriptDuration') + share('LayoutDuration') + share('RecalcStyleDuration') };
  };
  const pinged = () =>
    page.evaluate(() => {
      let list;
      window.__pellorin.stores.devices.subscribe((v) => (list = v))();
      return list.filter((d) => d.latency !== null || d.latencyError !== null).length;
    });

  const idle = await measure();

  await page.evaluate((port) => {
    window.__anchor = setInterval(() => window.__PELLORIN__.invoke('ping_device', { ip: '127.0.0.1', port }), 50);
  }, device.port);
  const anchor = await measure();
  await page.evaluate(() => clearInterval(window.__anchor));

  await page.evaluate(
    ({ port, n }) => {
      const s = window.__pellorin.stores;
      for (let id = 1; id <= n; id++) s.addDevice({ id, ip: '127.0.0.1', port, name: `Meter ${id}` });
    },
    { port: device.port, n: DEVICES },
  );
  // The first round of pings (all at once) is start-up, not the steady state.
  while ((await pinged()) < DEVICES) await new Promise((r) => setTimeout(r, 100));
  await new Promise((r) => setTimeout(r, 6000));
  const loaded = await measure();

  const pct = (x) => `${(x * 100).toFixed(2)}%`;
  console.log(`main thread busy: idle ${pct(idle.task)}, bare 20 pings/s ${pct(anchor.task)}, sidebar with ${DEVICES} devices ${pct(loaded.task)}`);
  console.log(`  of which script, layout and style: ${pct(idle.page)}, ${pct(anchor.page)}, ${pct(loaded.page)}`);
  console.log(`ping loops' own cost: ${pct(loaded.task - anchor.task)} of the main thread (goal < 2%); with the test host's transport ${pct(loaded.task - idle.task)}`);
} finally {
  await browser.close();
  await host.stop();
  await device.stop();
}
