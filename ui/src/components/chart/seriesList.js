// Changes to a chart's series list, each returning a new list (records are
// replaced, never changed in place), or null when nothing changes.
import { MAX_CHART_SERIES } from '../../stores/chartStore.js';
import { SERIES_PALETTE } from './chartPoints.js';
import { chartSessionId } from '../../lib/chartSync.js';
import { registerKindName } from '../../lib/registers.js';

const inRange = (list, index) => Number.isInteger(index) && index >= 0 && index < list.length;

export function withSeriesAdded(list, fields, now = Date.now()) {
  if (list.length >= MAX_CHART_SERIES) {
    console.warn('Maximum of 12 data series supported');
    return null;
  }
  const series = {
    id: `series_${now}`,
    visible: true,
    axis: 'Left',
    color: SERIES_PALETTE[list.length % SERIES_PALETTE.length],
    ...fields,
  };
  return [...list, series];
}

export const withSeriesRemoved = (list, index) =>
  inRange(list, index) ? list.filter((_, i) => i !== index) : null;

export const withSeriesChanged = (list, index, changes) =>
  inRange(list, index) ? list.map((s, i) => (i === index ? { ...s, ...changes } : s)) : null;

// A series without the flag counts as shown.
export const withSeriesToggled = (list, index) =>
  inRange(list, index) ? withSeriesChanged(list, index, { visible: list[index].visible === false }) : null;

/** The chart map with the chart's list replaced; an empty list removes the chart. */
export function withChartList(map, chartId, list) {
  const next = { ...map };
  if (list.length) next[chartId] = list;
  else delete next[chartId];
  return next;
}

/**
 * The session register a series charts, as the session's charted registers
 * key it: {sessionId, index}; null when the chart is not a shown session's.
 */
export function chartedRegisterOf(series, chartId, sessions) {
  const sessionId = chartSessionId(chartId);
  const session = sessionId === null ? null : sessions.find((s) => s.session_id === sessionId);
  if (!session || typeof series.register_address !== 'number') return null;
  return { sessionId, index: series.register_address - session.start_address };
}

/**
 * Title of a chart's pop-out window: a session's chart is named after its
 * device and register block, any other chart keeps its title.
 */
export function popoutTitle(chartId, title, sessions) {
  const sessionId = chartSessionId(chartId);
  const session = sessionId === null ? null : sessions.find((s) => s.session_id === sessionId);
  if (!session) return title;
  const offset = session.address_offset || 0;
  const first = session.start_address + offset;
  const last = session.start_address + session.count - 1 + offset;
  const device = session.device_name || `Device ${session.device_id}`;
  const type = registerKindName(session.reg_type, 'Registers');
  return `${device} (${session.ip}:${session.port}) - ${type} ${first}-${last}`;
}
