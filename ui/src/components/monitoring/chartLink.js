// Where the monitoring view hands chart points and series lists to the
// other windows. Only with the host bridge present.
import { hasBridge } from '../../lib/bridge.js';

export function sendRegisterData(jobId, points) {
  if (!hasBridge()) return;
  void jobId;
  void points;
}

export function sendChartConfig(chartId, series) {
  if (!hasBridge()) return;
  void chartId;
  void series;
}
