// The receiving side of a chart pop-out: its page query, and its own stores
// filled only from the main window's events.
import { CHART_CONFIG_SYNC, CHART_REGISTER_DATA_SYNC_BATCH } from './events.js';
import { listen } from './bridge.js';
import { initChartSync, jobBelongsToChart, requestInitialSync } from './chartSync.js';

export const SYNC_REQUEST_DELAY_MS = 100;
// What the main window keeps of a job id's points: the last 5 minutes, at
// most 1000 points.
const KEPT_MS = 300000;
const KEPT_POINTS = 1000;

const positiveWhole = (text, fallback) => {
  const n = Number.parseInt(text ?? '', 10);
  return n > 0 ? n : fallback;
};

/** The pop-out's settings from its page query, with their defaults. */
export function readPopoutQuery(search) {
  const query = new URLSearchParams(search);
  return {
    chartId: query.get('chartId') || 'default',
    title: query.get('title') ?? 'Real-time Chart',
    timeWindow: positiveWhole(query.get('timeWindow'), 300),
    maxDataPoints: positiveWhole(query.get('maxDataPoints'), 1000),
    leftAxisLabel: query.get('leftAxisLabel') ?? 'Value',
  };
}

/** A job id's list with the points of a batch entry added, in time order, one per time. */
export function withNewPoints(held, added) {
  const list = Array.isArray(held) ? held : [];
  const times = new Set(list.map((p) => p.timestamp));
  const fresh = [];
  for (const point of Array.isArray(added) ? added : []) {
    if (times.has(point.timestamp)) continue;
    times.add(point.timestamp);
    fresh.push(point);
  }
  if (fresh.length === 0) return list;
  const merged = [...list, ...fresh].sort((a, b) => a.timestamp - b.timestamp);
  const newest = merged[merged.length - 1].timestamp;
  return merged.filter((p) => p.timestamp > newest - KEPT_MS).slice(-KEPT_POINTS);
}

/** The register data map with the batch's entries of this chart's session; null when none is. */
export function withChartUpdates(map, updates, chartId) {
  const mine = (Array.isArray(updates) ? updates : []).filter((u) => jobBelongsToChart(u?.jobId, chartId));
  if (mine.length === 0) return null;
  const next = { ...map };
  for (const { jobId, data, whole } of mine) next[jobId] = whole ? data : withNewPoints(next[jobId], data);
  return next;
}

/** Listens to the main window, filling the pop-out's chart stores, then asks it for a full copy (after 100 ms). */
export async function startPopoutSync(chartId, { registerData, chartData }) {
  initChartSync();
  await listen(CHART_REGISTER_DATA_SYNC_BATCH, ({ payload }) => {
    const updates = payload?.updates;
    console.log('[Popout] Received batched register data:', updates?.length ?? 0, 'updates');
    let taken = null;
    registerData.update((map) => (taken = withChartUpdates(map, updates, chartId)) ?? map);
    if (taken) console.log('[Popout] Updated registerData map:', Object.keys(taken));
  });
  await listen(CHART_CONFIG_SYNC, ({ payload }) => {
    const { chartId: forChart, config } = payload ?? {};
    console.log('[Popout] Received chart config for chartId: ' + forChart, config);
    if (forChart !== chartId) {
      console.log('[Popout] Ignoring config for different chartId: ' + forChart + ' (expected: ' + chartId + ')');
      return;
    }
    let next;
    chartData.update((map) => (next = { ...map, [chartId]: Array.isArray(config) ? config : [] }));
    console.log('[Popout] Updated chartData map:', next);
  });
  setTimeout(() => {
    console.log('[Popout] Requesting initial sync for chartId: ' + chartId);
    requestInitialSync(chartId);
  }, SYNC_REQUEST_DELAY_MS);
}
