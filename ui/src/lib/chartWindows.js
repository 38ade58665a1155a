// Chart pop-out windows: at most one per chart id, brought to the front
// when asked for again, and told when what they show changes.
import { createWebviewWindow } from './bridge.js';
import { broadcastPopoutUpdate, stopFollowing } from './chartSync.js';

// Chart id -> { chartId, handle, title } of each pop-out opened here; a
// pop-out that follows a resumed session moves to the new chart id.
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
        await existing.handle.setFocus();
        console.log('Focused existing chart window for ' + chartId);
        return existing.handle;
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
    const entry = { chartId, handle, title };
    openWindows.set(chartId, entry);
    const forget = () => {
      if (openWindows.get(entry.chartId) !== entry) return;
      openWindows.delete(entry.chartId);
      stopFollowing(entry.chartId);
    };
    handle.once('created', () => console.log('Chart window created for ' + chartId));
    handle.once('error', (error) => {
      console.error('Error creating chart window:', error);
      forget();
    });
    handle.once('destroyed', () => {
      console.log('Chart window closed for ' + entry.chartId);
      forget();
    });
    return handle;
  } catch (error) {
    console.error('Failed to open chart window:', error);
    throw error;
  }
}

/**
 * The pop-out of chart `from` shows chart `to` from now on: a resumed
 * session's chart, under the new session's id, goes on in the window that
 * showed it before, and asking for `to` brings that window forward.
 */
export function moveChartWindow(from, to) {
  const entry = openWindows.get(from);
  if (entry) {
    openWindows.delete(from);
    entry.chartId = to;
    openWindows.set(to, entry);
  }
  stopFollowing(from);
  return broadcastPopoutUpdate({ chartId: from, newChartId: to });
}

/**
 * Gives each open pop-out the title `titleOf(chartId, title)` names for its
 * chart now (a session's block moved); only changed titles are sent.
 */
export function retitleChartWindows(titleOf) {
  for (const entry of openWindows.values()) {
    const title = titleOf(entry.chartId, entry.title);
    if (title === entry.title) continue;
    entry.title = title;
    broadcastPopoutUpdate({ chartId: entry.chartId, title });
  }
}
