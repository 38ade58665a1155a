// A unit-id scan of 1-247 against the fake device (units 2, 3 and 12
// answer), run through the scanner view (form, Start Scan, progress and
// result cards) and, as the anchor, the same scan command invoked directly
// from the same page with nothing listening. Prints both and their ratio.
// usage: node bench/ui/scan_through_page.mjs [RUNS]
//        (the test host is build/pellorin-testhost, or PELLORIN_TESTHOST)
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startHost } from '../../ui/tests/browser/harness.mjs';
import { openApp } from '../../ui/tests/browser/app.mjs';
import { startFakeDevice } from '../../ui/tests/browser/fakeDevice.mjs';

process.env.PELLORIN_TESTHOST = resolve(
  process.env.PELLORIN_TESTHOST ?? fileURLToPath(new URL('../../build/pellorin-testhost', import.meta.url)),
);

const runs = Number(process.argv[2] ?? 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const [host, browser, device] = await Promise.all([startHost(), launchBrowser(), startFakeDevice({ units: [2, 3, 12] })]);
try {
  const { page } = await openApp(browser, host);
  const request = { ip: '127.0.0.1', port: device.port, start_device: 1, end_device: 247, timeout_ms: 1000 };

  const direct = () =>
    page.evaluate(async (r) => {
      const t0 = performance.now();
      const results = await window.__PELLORIN__.invoke('scan_device_range', { request: r });
      return { ms: performance.now() - t0, found: results.filter((u) => u.success).length };
    }, request);

  await page.getByRole('button', { name: /^Scan Device/ }).click();
  for (const [label, value] of [['IP Address', '127.0.0.1'], ['Port', device.port], ['Start ID', 1], ['End ID', 247], ['Timeout (ms)', 1000]]) {
    await page.getByLabel(label, { exact: true }).fill(String(value));
  }
  // Timed in the page: from the click to the scan's end as the view shows it.
  const throughPage = () =>
    page.evaluate(
      () =>
        new Promise((resolve) => {
          const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Start Scan');
          const t0 = performance.now();
          button.click();
          const done = () => button.textContent.trim() === 'Start Scan' && !button.disabled;
          const observer = new MutationObserver(() => {
            if (!done()) return;
            observer.disconnect();
            resolve({ ms: performance.now() - t0, found: document.querySelectorAll('article').length });
          });
          observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
        }),
    );

  const page_ = [];
  const direct_ = [];
  for (let i = 0; i < runs; i++) {
    const d = await direct();
    const p = await throughPage();
    if (d.found !== 3 || p.found !== 3) throw new Error(`expected 3 units, found ${d.found} / ${p.found}`);
    direct_.push(d.ms);
    page_.push(p.ms);
    console.log(`run ${i + 1}: direct ${d.ms.toFixed(0)} ms, through the page ${p.ms.toFixed(0)} ms`);
  }
  const ratio = median(page_) / median(direct_);
  console.log(`median: direct ${median(direct_).toFixed(0)} ms, through the page ${median(page_).toFixed(0)} ms, ratio ${ratio.toFixed(3)}x (goal <= 1.1x)`);
} finally {
  await browser.close();
  await host.stop();
  await device.stop();
}
