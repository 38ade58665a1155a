// Charts kept in step across windows. The main window sends register points
// (batched) and series lists; a chart pop-out asks for a full copy when it
// starts. Without the host bridge nothing is sent.
import { get } from 'svelte/store';
import { emit, hasBridge, listen } from './bridge.js';
import { CHART_CONFIG_SYNC, CHART_REGISTER_DATA_SYNC_BATCH, CHART_REQUEST_SYNC } from './events.js';
import { chartData, registerData } from '../stores/chartStore.js';

export const BATCH_DELAY_MS = 50;

let send = null;
// Job id -> its latest whole point list, waiting for the next batch.
const pending = new Map();
let timer = null;

export function initChartSync() {
  send = hasBridge() ? (event, payload) => emit(event, payload) : null;
}

/**
 * Queues a job id's whole point list; calls within 50 ms of each other leave
 * as one batch, 50 ms after the last, with the latest list per job id.
 */
export function broadcastRegisterData(jobId, points) {
  pending.set(jobId, points);
  clearTimeout(timer);
  timer = setTimeout(flushRegisterData, BATCH_DELAY_MS);
}

async function flushRegisterData() {
  const updates = [...pending].map(([jobId, data]) => ({ jobId, data }));
  pending.clear();
  timer = null;
  if (!send || updates.length === 0) return;
  try {
    await send(CHART_REGISTER_DATA_SYNC_BATCH, { updates });
  } catch (error) {
    console.error('Failed to broadcast register data batch:', error);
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

export async function requestInitialSync(chartId) {
  if (!send) return;
  try {
    await send(CHART_REQUEST_SYNC, { chartId });
  } catch (error) {
    console.error('Failed to request initial sync:', error);
  }
}

/**
 * The main window's answer to a pop-out's sync request: every register data
 * list (one batch, 50 ms later) and, at once, the chart's series list.
 */
export function answerSyncRequest({ chartId }) {
  const points = get(registerData);
  const charts = get(chartData);
  console.log('Sync request received for chartId:', chartId);
  for (const [jobId, list] of Object.entries(points)) {
    console.log('Broadcasting register data for jobId: ' + jobId, list.length, 'points');
    broadcastRegisterData(jobId, list);
  }
  if (Object.hasOwn(charts, chartId)) {
    console.log('Broadcasting chart config for chartId: ' + chartId, charts[chartId]);
    return broadcastChartConfig(chartId, charts[chartId]);
  }
}

/** Answers the pop-outs' sync requests; resolves to the function that stops it. */
export const answerSyncRequests = () => listen(CHART_REQUEST_SYNC, (event) => answerSyncRequest(event.payload ?? {}));
