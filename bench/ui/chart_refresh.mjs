// Real-time chart refresh in Chromium: the chart view of the main window
// with SERIES series of POINTS points each; every 100 ms one new point per
// series arrives in the page's register data (as the register table writes
// them), so every refresh redraws. Reports the time of each refresh that
// redrew (taking the new points, rebuilding the datasets and drawing), and,
// as the anchor, Chart.js with the
// chart's own setup drawing the same points into a canvas of the chart's
// size, every 100 ms, without the component.
//
// usage: node bench/ui/chart_refresh.mjs [SERIES] [POINTS] [SECONDS]
//        (the test host is build/pellorin-testhost, or PELLORIN_TESTHOST)
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startHost } from '../../ui/tests/browser/harness.mjs';
import { openApp } from '../../ui/tests/browser/app.mjs';

const [seriesCount = 12, points = 1000, seconds = 10] = process.argv.slice(2).map(Number);
process.env.PELLORIN_TESTHOST = resolve(
  process.env.PELLORIN_TESTHOST ?? fileURLToPath(new URL('../../build/pellorin-testhost', import.meta.url)),
);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const summary = (times) => {
  const sorted = [...times].sort((a, b) => a - b);
  return sorted.length
    ? `median ${quantile(sorted, 0.5).toFixed(2)} ms, p95 ${quantile(sorted, 0.95).toFixed(2)} ms, max ${sorted.at(-1).toFixed(2)} ms (${sorted.length} refreshes)`
    : 'no refreshes';
};

async function run(browser, host, series) {
  const { page, context } = await openApp(browser, host);
  // Times every timer callback that may be the chart's refresh (it waits at
  // most 100 ms after the last one); those that drew on a canvas are refreshes.
  await page.evaluate(() => {
    window.__refresh = { redraws: [] };
    const canvasDraws = () => window.__canvasDraws ?? 0;
    const proto = CanvasRenderingContext2D.prototype;
    const clearRect = proto.clearRect;
    proto.clearRect = function (...args) {
      window.__canvasDraws = canvasDraws() + 1;
      return clearRect.apply(this, args);
    };
    const setTimeoutOriginal = window.setTimeout;
    window.setTimeout = (callback, delay = 0, ...rest) => {
      if (typeof callback !== 'function' || delay > 100) return setTimeoutOriginal(callback, delay, ...rest);
      return setTimeoutOriginal(() => {
        const draws = canvasDraws();
        const start = performance.now();
        callback();
        const took = performance.now() - start;
        if (canvasDraws() > draws) window.__refresh.redraws.push(took);
      }, delay);
    };
  });
  await page.evaluate(([n, count]) => {
    const { stores } = window.__pellorin;
    const now = Date.now();
    const data = {};
    const list = [];
    for (let s = 0; s < n; s++) {
      const jobId = `bench_${100 + s}`;
      data[jobId] = Array.from({ length: count }, (_, i) => {
        const value = Math.round(1000 * Math.sin((i + s * 40) / 50));
        return { address: 100 + s, value, formatted_value: String(value), timestamp: now - (count - i) * 100 };
      });
      list.push({ id: `series_${s}`, job_id: jobId, register_address: 100 + s, label: `Register ${40100 + s}`, color: '', axis: 'Left', visible: true });
    }
    stores.registerData.set(data);
    stores.chartData.set({ main: list });
    stores.currentView.set('realtime-chart');
  }, [series, points]);
  await page.getByRole('heading', { name: 'Real-time Data Visualization' }).waitFor();
  await sleep(1000);
  // New points, as the register table appends them: newest 1000 per job id.
  await page.evaluate(([n, count]) => {
    const { registerData } = window.__pellorin.stores;
    let tick = 0;
    window.__feeding = setInterval(() => {
      tick += 1;
      const now = Date.now();
      registerData.update((map) => {
        const next = { ...map };
        for (let s = 0; s < n; s++) {
          const jobId = `bench_${100 + s}`;
          const value = Math.round(1000 * Math.sin((tick + count + s * 40) / 50));
          next[jobId] = [...map[jobId], { address: 100 + s, value, formatted_value: String(value), timestamp: now }].slice(-count);
        }
        return next;
      });
    }, 100);
    window.__refresh = { redraws: [] };
  }, [series, points]);
  await sleep(seconds * 1000);
  const result = await page.evaluate(() => {
    clearInterval(window.__feeding);
    return window.__refresh;
  });
  result.size = await page.getByLabel('Real-time Data Visualization chart').evaluate((c) => ({ width: c.clientWidth, height: c.clientHeight }));
  await context.close();
  return result;
}

async function runAnchor(browser, host, series, size) {
  const { page, context } = await openApp(browser, host);
  await page.evaluate(([n, count, { width, height }]) => {
    const { createChart, showDatasets } = window.__pellorin.chartSetup;
    const box = document.createElement('div');
    box.style.cssText = `position: fixed; left: 0; top: 0; width: ${width}px; height: ${height}px; z-index: 1000`;
    const canvas = document.createElement('canvas');
    box.append(canvas);
    document.body.append(box);
    const chart = createChart(canvas, { title: 'Real-time Data Visualization', leftAxisLabel: 'Value' });
    const palette = ['#3b82f6', '#ef4444', '#10b981', '#f59e0b', '#8b5cf6', '#ec4899', '#06b6d4', '#84cc16', '#f97316', '#6366f1', '#14b8a6', '#e11d48'];
    const valueAt = (i, s) => Math.round(1000 * Math.sin((i + s * 40) / 50));
    const now = Date.now();
    const sets = Array.from({ length: n }, (_, s) => ({
      key: `series_${s}`, label: `Register ${40100 + s}`,
      data: Array.from({ length: count }, (_, i) => ({ x: now - (count - i) * 100, y: valueAt(i, s) })),
      borderColor: palette[s % 12], backgroundColor: palette[s % 12] + '20', borderWidth: 2, pointRadius: 0,
      pointHoverRadius: 4, fill: false, tension: 0, yAxisID: 'y',
    }));
    showDatasets(chart, sets);
    window.__refresh = { redraws: [] };
    let tick = 0;
    window.__feeding = setInterval(() => {
      tick += 1;
      const start = performance.now();
      const t = Date.now();
      sets.forEach((set, s) => (set.data = [...set.data.slice(1), { x: t, y: valueAt(tick + count, s) }]));
      showDatasets(chart, sets);
      window.__refresh.redraws.push(performance.now() - start);
    }, 100);
  }, [series, points, size]);
  await sleep(seconds * 1000);
  const result = await page.evaluate(() => {
    clearInterval(window.__feeding);
    return window.__refresh;
  });
  await context.close();
  return result;
}

const [host, browser] = await Promise.all([startHost(), launchBrowser()]);
try {
  const full = await run(browser, host, seriesCount);
  console.log(`${seriesCount} series x ${points} points, redraw:  ${summary(full.redraws)}`);
  const anchor = await runAnchor(browser, host, seriesCount, full.size);
  console.log(`anchor, Chart.js alone, ${seriesCount} series x ${points} points in ${full.size.width}x${full.size.height}, redraw: ${summary(anchor.redraws)}`);
  const median = quantile([...full.redraws].sort((a, b) => a - b), 0.5);
  console.log(`goal: median redraw < 16 ms: ${median < 16 ? 'met' : 'NOT met'} (${median.toFixed(2)} ms)`);
} finally {
  await browser.close();
  await host.stop();
}
