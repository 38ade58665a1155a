// Chart series and points, and the last one-shot read of each device.
import { writable } from 'svelte/store';

/** Job id of a charted register: the session id, "_" and the register address. */
export const chartJobId = (sessionId, address) => `${sessionId}_${address}`;

/** Chart id of a monitoring session's chart. */
export const sessionChartId = (sessionId) => `monitoring_${sessionId}`;

export const MAX_CHART_SERIES = 12;

export const registerData = writable({});
export const chartData = writable({});
export const readResults = writable({});

export function setReadResult(deviceKey, result) {
  readResults.update((map) => ({ ...map, [deviceKey]: result }));
}
