// The receiving side of a chart pop-out: its page query, and its own stores
// filled only from the main window's events.
import { CHART_CONFIG_SYNC, CHART_POPOUT_UPDATE, CHART_REGISTER_DATA_SYNC_BATCH } from './events.js';
import { getCurrentWindow, listen } from './bridge.js';
import { chartJobId, chartSessionId, initChartSync, jobBelongsToChart, requestInitialSync } from './chartSync.js';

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

/**
 * The pop-out's chart map once it shows chart `to` in place of `from` (a
 * resumed session's chart): the same series, drawing the registers of the
 * session that follows. The series keep their ids, so the lines drawn so
 * far stay and go on. Until its chart takes the new id the chart may look
 * at either: both name the same list (the next series list leaves only `to`).
 */
export function followedCharts(map, from, to) {
  const sessionId = chartSessionId(to);
  const series = (Array.isArray(map[from]) ? map[from] : []).map((s) => ({
    ...s,
    job_id: chartJobId(sessionId, s.register_address),
  }));
  return { [from]: series, [to]: series };
}

/**
 * Listens to the main window, filling the pop-out's chart stores, then asks
 * it for a full copy (after 100 ms). `shown` is told {chartId, title} when
 * the main window gives the pop-out another chart or title; the window
 * closes when the main window's workspace, with its chart, is replaced.
 */
export async function startPopoutSync(chartId, { registerData, chartData }, shown = () => {}) {
  let current = chartId;
  initChartSync();
  await listen(CHART_REGISTER_DATA_SYNC_BATCH, ({ payload }) => {
    const updates = payload?.updates;
    console.log('[Popout] Received batched register data:', updates?.length ?? 0, 'updates');
    let taken = null;
    registerData.update((map) => (taken = withChartUpdates(map, updates, current)) ?? map);
    if (taken) console.log('[Popout] Updated registerData map:', Object.keys(taken));
  });
  await listen(CHART_CONFIG_SYNC, ({ payload }) => {
    const { chartId: forChart, config } = payload ?? {};
    console.log('[Popout] Received chart config for chartId: ' + forChart, config);
    if (forChart !== current) {
      console.log('[Popout] Ignoring config for different chartId: ' + forChart + ' (expected: ' + current + ')');
      return;
    }
    // It holds its own chart's list only.
    const next = { [current]: Array.isArray(config) ? config : [] };
    chartData.set(next);
    console.log('[Popout] Updated chartData map:', next);
  });
  await listen(CHART_POPOUT_UPDATE, ({ payload }) => {
    const { chartId: forChart, newChartId, title, close } = payload ?? {};
    if (forChart !== current) return;
    if (close === true) {
      console.log('[Popout] Closing: chart ' + current + ' left with its workspace');
      getCurrentWindow().close().catch((error) => console.error('Failed to close chart pop-out:', error));
      return;
    }
    const change = {};
    if (typeof newChartId === 'string' && newChartId && newChartId !== current) {
      console.log('[Popout] Following chart ' + current + ' to ' + newChartId);
      chartData.update((map) => followedCharts(map, current, newChartId));
      // The earlier session's points are drawn; the new session's come with the copy.
      registerData.set({});
      current = change.chartId = newChartId;
      requestInitialSync(current);
    }
    if (typeof title === 'string') change.title = title;
    shown(change);
  });
  setTimeout(() => {
    console.log('[Popout] Requesting initial sync for chartId: ' + current);
    requestInitialSync(current);
  }, SYNC_REQUEST_DELAY_MS);
}
