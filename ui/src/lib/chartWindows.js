// Chart pop-out windows: at most one per chart id, brought to the front
// when asked for again.
import { createWebviewWindow } from './bridge.js';
import { stopFollowing } from './chartSync.js';

const openWindows = new Map();

export function chartPopoutUrl({ chartId, title, timeWindow, maxDataPoints, leftAxisLabel }) {
  return (
    '/chart-popout.html?chartId=' + encodeURIComponent(chartId) +
    '&title=' + encodeURIComponent(title) +
    '&timeWindow=' + timeWindow +
    '&maxDataPoints=' + maxDataPoints +
    '&leftAxisLabel=' + encodeURIComponent(leftAxisLabel)
  );
}

export async function openChartWindow(options) {
  const { chartId, title } = options;
  try {
    const existing = openWindows.get(chartId);
    if (existing) {
      try {
        await existing.setFocus();
        console.log('Focused existing chart window for ' + chartId);
        return existing;
      } catch {
        console.log('Existing window for ' + chartId + ' no longer valid, creating new one');
        openWindows.delete(chartId);
      }
    }
    const handle = createWebviewWindow('chart-' + chartId, {
      url: chartPopoutUrl(options),
      title,
      width: 1200,
      height: 800,
      resizable: true,
      center: true,
      closable: true,
      skipTaskbar: false,
    });
    openWindows.set(chartId, handle);
    const forget = () => {
      if (openWindows.get(chartId) !== handle) return;
      openWindows.delete(chartId);
      stopFollowing(chartId);
    };
    handle.once('created', () => console.log('Chart window created for ' + chartId));
    handle.once('error', (error) => {
      console.error('Error creating chart window:', error);
      forget();
    });
    handle.once('destroyed', () => {
      console.log('Chart window closed for ' + chartId);
      forget();
    });
    return handle;
  } catch (error) {
    console.error('Failed to open chart window:', error);
    throw error;
  }
}
