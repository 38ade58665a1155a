// Main-thread cost of the sidebar's ping loops: 100 listed devices, each
// pinged every 5 s (20 pings a second, each answer updating the device
// store and its list entry). Measured as the renderer main thread's busy
// time (Chromium's TaskDuration) per second of wall time in three phases of
// the same page: idle with no devices; the anchor, the same 20 ping_device
// calls a second sent straight through the bridge with no store or view
// behind them (the test host's bridge is an HTTP round trip per call, which
// the desktop window does not pay); and the sidebar with 100 devices. The
// loops' own cost is the sidebar phase minus the anchor. The phases take
// turns in slices of one ping period (5 s), so that each is sampled across
// the same stretch of a busy machine's time.
// usage: node bench/ui/sidebar_pings.mjs [SECONDS]   (per phase)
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
const SLICE_S = 5; // one ping period: each sidebar slice holds one ping of every device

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
  // Busy time and wall time of each phase, summed over its slices.
  const phases = { idle: { busy: {}, wall: 0 }, anchor: { busy: {}, wall: 0 }, loaded: { busy: {}, wall: 0 } };
  const slice = async (phase) => {
    const b0 = await sample();
    const t0 = performance.now();
    await new Promise((r) => setTimeout(r, SLICE_S * 1000));
    const b1 = await sample();
    phases[phase].wall += (performance.now() - t0) / 1000;
    for (const n of NAMES) phases[phase].busy[n] = (phases[phase].busy[n] ?? 0) + b1[n] - b0[n];
  };
  const shares = ({ busy, wall }) => {
    const share = (n) => busy[n] / wall;
    return { task: share('TaskDuration'), page: share('ScriptDuration') + share('LayoutDuration') + share('RecalcStyleDuration') };
  };
  const pinged = () =>
    page.evaluate(() => {
      let list;
      window.__pellorin.stores.devices.subscribe((v) => (list = v))();
      return list.filter((d) => d.latency !== null || d.latencyError !== null).length;
    });

  for (let round = 0; round < Math.max(1, Math.round(seconds / SLICE_S)); round++) {
    await slice('idle');

    await page.evaluate((port) => {
      window.__anchor = setInterval(() => window.__PELLORIN__.invoke('ping_device', { ip: '127.0.0.1', port }), 50);
    }, device.port);
    await slice('anchor');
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
    await slice('loaded');
    // Unlisted devices lose their loops.
    await page.evaluate(() => window.__pellorin.stores.devices.set([]));
  }
  const [idle, anchor, loaded] = [phases.idle, phases.anchor, phases.loaded].map(shares);

  const pct = (x) => `${(x * 100).toFixed(2)}%`;
  console.log(`main thread busy: idle ${pct(idle.task)}, bare 20 pings/s ${pct(anchor.task)}, sidebar with ${DEVICES} devices ${pct(loaded.task)}`);
  console.log(`  of which script, layout and style: ${pct(idle.page)}, ${pct(anchor.page)}, ${pct(loaded.page)}`);
  console.log(`ping loops' own cost: ${pct(loaded.task - anchor.task)} of the main thread (goal < 2%); with the test host's transport ${pct(loaded.task - idle.task)}`);
} finally {
  await browser.close();
  await host.stop();
  await device.stop();
}
