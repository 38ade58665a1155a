// Charts kept in step across windows. The main window sends register points
// (batched) and series lists; a chart pop-out asks for a full copy when it
// starts. Without the host bridge nothing is sent.
import { get } from 'svelte/store';
import { emit, hasBridge, listen } from './bridge.js';
import { CHART_CONFIG_SYNC, CHART_POPOUT_UPDATE, CHART_REGISTER_DATA_SYNC_BATCH, CHART_REQUEST_SYNC } from './events.js';

export const BATCH_DELAY_MS = 50;

const MONITORING_PREFIX = 'monitoring_';

/** Job id of a charted register: the session id, "_" and the register address. */
export const chartJobId = (sessionId, address) => `${sessionId}_${address}`;

/** Chart id of a monitoring session's chart. */
export const sessionChartId = (sessionId) => MONITORING_PREFIX + sessionId;

/** Session id of a monitoring session's chart, or null for other charts. */
export const chartSessionId = (chartId) =>
  typeof chartId === 'string' && chartId.startsWith(MONITORING_PREFIX) ? chartId.slice(MONITORING_PREFIX.length) : null;

/**
 * Whether a job id (session id, "_", register address) is a register of the
 * session whose chart this is. Only a monitoring session's chart has one.
 */
export function jobBelongsToChart(jobId, chartId) {
  const sessionId = chartSessionId(chartId);
  return sessionId !== null && typeof jobId === 'string' && jobId.startsWith(sessionId + '_');
}

let send = null;
// Job id -> its latest whole point list (and whether pop-outs must take it
// whole), waiting for the next batch.
const pending = new Map();
let timer = null;
// Job id -> times of the points already sent. A batch carries only the
// points the pop-outs lack: whole lists of 1000 points per register would
// make every batch about a megabyte.
const sentTimes = new Map();
// Charts that a pop-out window shows: it asks for a sync when it starts
// and is forgotten when its window closes. Only their job ids' points are
// sent; a batch every poll for no window cost the main window a few
// milliseconds each time.
const followed = new Set();

/** No window shows this chart any longer: its points are no longer sent. */
export const stopFollowing = (chartId) => followed.delete(chartId);

const followedJob = (jobId) => [...followed].some((chartId) => jobBelongsToChart(jobId, chartId));

export function initChartSync() {
  send = hasBridge() ? (event, payload) => emit(event, payload) : null;
}

/**
 * Queues a job id's whole point list; calls within 50 ms of each other leave
 * as one batch, 50 ms after the last, with the latest list per job id. A
 * batch entry {jobId, data, whole} holds the whole list when `whole` is true
 * (a sync answer: the receiver replaces its list), else only the points not
 * sent before (the receiver adds them).
 */
export function broadcastRegisterData(jobId, points, { whole = false } = {}) {
  pending.set(jobId, { points, whole: whole || pending.get(jobId)?.whole === true });
  clearTimeout(timer);
  timer = setTimeout(flushRegisterData, BATCH_DELAY_MS);
}

/**
 * The batch entry of a job id's list, null when it holds nothing new; notes
 * the points it sends. The set of sent times grows by the new points only
 * and is rebuilt when it holds twice the list: rebuilding it from the whole
 * list on every batch cost a few milliseconds each time.
 */
function batchEntry(jobId, points, whole) {
  const sent = sentTimes.get(jobId);
  if (whole || !sent) {
    sentTimes.set(jobId, new Set(points.map((p) => p.timestamp)));
    return whole || points.length > 0 ? { jobId, data: points, whole } : null;
  }
  const data = points.filter((p) => !sent.has(p.timestamp));
  if (sent.size + data.length > 2 * points.length) sentTimes.set(jobId, new Set(points.map((p) => p.timestamp)));
  else for (const p of data) sent.add(p.timestamp);
  return data.length > 0 ? { jobId, data, whole } : null;
}

async function flushRegisterData() {
  const updates = [];
  for (const [jobId, { points, whole }] of pending) {
    // A window that follows the chart later asks for the whole lists.
    if (!whole && !followedJob(jobId)) {
      sentTimes.delete(jobId);
      continue;
    }
    const entry = batchEntry(jobId, points, whole);
    if (entry) updates.push(entry);
  }
  pending.clear();
  timer = null;
  if (!send || updates.length === 0) return;
  try {
    await send(CHART_REGISTER_DATA_SYNC_BATCH, { updates });
  } catch (error) {
    console.error('Failed to broadcast register data batch:', error);
    // The pop-outs lack these points now: send the whole lists next time.
    for (const { jobId } of updates) sentTimes.delete(jobId);
  }
}

export async function broadcastChartConfig(chartId, config) {
  if (!send) return;
  try {
    await send(CHART_CONFIG_SYNC, { chartId, config });
  } catch (error) {
    console.error('Failed to broadcast chart config:', error);
  }
}

/**
 * Tells the pop-out of `chartId` what it shows from now on: the chart
 * `newChartId` (a resumed session's chart under its new id) and/or `title`;
 * with `close` it closes.
 */
export async function broadcastPopoutUpdate(update) {
  if (!send) return;
  try {
    await send(CHART_POPOUT_UPDATE, update);
  } catch (error) {
    console.error('Failed to update chart pop-out:', error);
  }
}

export async function requestInitialSync(chartId) {
  if (!send) return;
  try {
    await send(CHART_REQUEST_SYNC, { chartId });
  } catch (error) {
    console.error('Failed to request initial sync:', error);
  }
}

/**
 * The main window's answer to a pop-out's sync request: the chart session's
 * register data lists, whole (one batch, 50 ms later), and, at once, the
 * chart's series list. Other sessions' lists stay: no pop-out takes them.
 * From now on the chart's new points are sent as they come.
 */
export function answerSyncRequest({ chartId }, { registerData, chartData }) {
  const points = get(registerData);
  const charts = get(chartData);
  console.log('Sync request received for chartId:', chartId);
  followed.add(chartId);
  for (const [jobId, list] of Object.entries(points)) {
    if (!jobBelongsToChart(jobId, chartId)) continue;
    console.log('Broadcasting register data for jobId: ' + jobId, list.length, 'points');
    broadcastRegisterData(jobId, list, { whole: true });
  }
  if (Object.hasOwn(charts, chartId)) {
    console.log('Broadcasting chart config for chartId: ' + chartId, charts[chartId]);
    return broadcastChartConfig(chartId, charts[chartId]);
  }
}

/** Answers the pop-outs' sync requests from the window's chart stores; resolves to the function that stops it. */
export const answerSyncRequests = (charts) =>
  listen(CHART_REQUEST_SYNC, (event) => answerSyncRequest(event.payload ?? {}, charts));
