// Putting a session's registers on its chart and taking them off, and the
// chart points the monitoring view writes as values arrive.
import { get } from 'svelte/store';
import {
  addTrackedAddress,
  chartData,
  notifyWarning,
  registerData,
  removeTrackedAddress,
  sessionAddressLabels,
  sessionTrackedAddresses,
} from '../../stores';
import { chartJobId, sessionChartId, MAX_CHART_SERIES } from '../../stores/chartStore.js';
import { getModbusLogs, getRegisterProcessingConfig, processRegisterData } from '../../lib/backendApi.js';
import { displayAddress, timeOfDay } from './registerText.js';
import {
  chartPoint,
  formatRegisters,
  historyPoints,
  historyReadings,
  mergeHistory,
  processedHistory,
  withChartPoint,
} from './registerValues.js';
import { broadcastChartConfig, broadcastRegisterData } from '../../lib/chartSync.js';
import { readingForWorkspace, storesKept } from '../../stores/workspaceEpoch.js';

export const SERIES_PALETTE = [
  '#3B82F6', '#EF4444', '#10B981', '#F59E0B', '#8B5CF6', '#EC4899',
  '#06B6D4', '#84CC16', '#F97316', '#6366F1', '#14B8A6', '#F43F5E',
];

export const SERIES_LIMIT_TEXT = 'Maximum of 12 data series supported';

export const isCharted = (sessionId, index) => get(sessionTrackedAddresses)[sessionId]?.has(index) ?? false;

function takeOffChart(session, index) {
  const sessionId = session.session_id;
  const address = session.start_address + index;
  const chartId = sessionChartId(sessionId);
  removeTrackedAddress(sessionId, index);
  const remaining = (get(chartData)[chartId] ?? []).filter((s) => s.register_address !== address);
  chartData.update((map) => {
    if (remaining.length) return { ...map, [chartId]: remaining };
    const { [chartId]: _, ...rest } = map;
    return rest;
  });
  broadcastChartConfig(chartId, remaining);
}

// The register's earlier values, processed as its live points are: a
// register with a configuration through the back end, one without as read.
async function historyOf(sessionId, address) {
  const [config, logs] = await Promise.all([getRegisterProcessingConfig(sessionId, address), getModbusLogs(sessionId)]);
  if (!config) return historyPoints(logs, address);
  const readings = historyReadings(logs, address, formatRegisters(config.format));
  return processedHistory(readings, address, (words) => processRegisterData(sessionId, address, words, 'Good'));
}

async function fillHistory(session, index) {
  const address = session.start_address + index;
  const jobId = chartJobId(session.session_id, address);
  try {
    await readingForWorkspace(
      () => historyOf(session.session_id, address),
      (history) => {
        if (history.length) registerData.update((map) => ({ ...map, [jobId]: mergeHistory(history, map[jobId] ?? []) }));
      },
    );
  } catch (error) {
    console.error('Failed to load historical data:', error);
  }
}

async function putOnChart(session, index) {
  const sessionId = session.session_id;
  const address = session.start_address + index;
  const chartId = sessionChartId(sessionId);
  // A full chart refuses the register before anything is marked.
  if ((get(chartData)[chartId] ?? []).length >= MAX_CHART_SERIES) {
    console.warn(SERIES_LIMIT_TEXT);
    notifyWarning(SERIES_LIMIT_TEXT);
    return false;
  }
  const kept = storesKept();
  await fillHistory(session, index);
  // Another workspace opened meanwhile holds no register of this one.
  if (!kept()) return false;
  const series = get(chartData)[chartId] ?? [];
  if (series.length >= MAX_CHART_SERIES) {
    console.warn(SERIES_LIMIT_TEXT);
    notifyWarning(SERIES_LIMIT_TEXT);
    return false;
  }
  addTrackedAddress(sessionId, index);
  const jobId = chartJobId(sessionId, address);
  const shown = displayAddress(session, index);
  const label = get(sessionAddressLabels)[sessionId]?.[index] || `Register ${shown}`;
  console.log(`Adding address ${shown} to chart`, { addressIndex: index, internalAddr: address, jobId, label, chartId });
  const record = {
    id: `series_${Date.now()}`,
    job_id: jobId,
    register_address: address,
    label,
    color: SERIES_PALETTE[series.length % SERIES_PALETTE.length],
    axis: 'Left',
    visible: true,
  };
  console.log('Chart series created:', record);
  const list = [...series, record];
  chartData.update((map) => ({ ...map, [chartId]: list }));
  broadcastChartConfig(chartId, list);
  return true;
}

/** Puts the register at `index` on the session's chart, or takes it off. */
export async function toggleChart(session, index) {
  if (!session) return;
  if (isCharted(session.session_id, index)) takeOffChart(session, index);
  else await putOnChart(session, index);
}

/** Makes the session's charted registers equal to `selected` (indexes). */
export async function chartExactly(session, selected) {
  const wanted = new Set(selected);
  const charted = [...(get(sessionTrackedAddresses)[session.session_id] ?? [])];
  for (const index of charted) if (!wanted.has(index)) takeOffChart(session, index);
  for (const index of selected) if (!isCharted(session.session_id, index)) await putOnChart(session, index);
}

/** Appends one chart point of a charted register; `time` is its update's time. */
export function writeChartPoint(session, index, raw, { value, text }, time, processed) {
  const address = session.start_address + index;
  const jobId = chartJobId(session.session_id, address);
  const held = get(registerData)[jobId] ?? [];
  const list = withChartPoint(held, chartPoint(address, { value, text }, time));
  if (list === held) return;
  registerData.update((map) => ({ ...map, [jobId]: list }));
  console.log(`Chart data updated for ${jobId}:`, {
    address,
    rawValue: raw,
    chartValue: value,
    formattedValue: text,
    hasProcessedData: Boolean(processed),
    dataPoints: list.length,
    timestamp: timeOfDay(time),
  });
  broadcastRegisterData(jobId, list);
}

/** Series of the session's chart take the labels of their registers; not broadcast. */
export function followLabels(session, labels) {
  const chartId = sessionChartId(session.session_id);
  const series = get(chartData)[chartId];
  if (!series) return;
  let changed = false;
  const next = series.map((s) => {
    const label = labels?.[s.register_address - session.start_address];
    if (!label || label === s.label) return s;
    changed = true;
    return { ...s, label };
  });
  if (changed) chartData.update((map) => ({ ...map, [chartId]: next }));
}
