// Chart series and points, and the last one-shot read of each device.
import { writable } from 'svelte/store';

// The naming rules of charts and their registers, kept with the chart sync.
export { chartJobId, sessionChartId } from '../lib/chartSync.js';

export const MAX_CHART_SERIES = 12;

export const registerData = writable({});
export const chartData = writable({});
export const readResults = writable({});

export function setReadResult(deviceKey, result) {
  readResults.update((map) => ({ ...map, [deviceKey]: result }));
}
