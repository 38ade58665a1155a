// Chart pop-out windows: at most one per chart id, brought to the front
// when asked for again, and told when what they show changes.
import { createWebviewWindow } from './bridge.js';
import { broadcastPopoutUpdate, stopFollowing } from './chartSync.js';

// { chartId, label, handle, title, closing } of each pop-out opened here,
// until its window is gone. A pop-out that follows a resumed session shows
// another chart under the label it was opened with; one told to close is no
// chart's window any more.
const openWindows = new Set();

const windowOf = (chartId) => [...openWindows].find((entry) => entry.chartId === chartId && !entry.closing);

// "chart-" and the chart id, unless a window opened here holds that label
// (it followed its session to another chart, or is closing).
function freeLabel(chartId) {
  const taken = new Set([...openWindows].map((entry) => entry.label));
  let label = 'chart-' + chartId;
  for (let n = 2; taken.has(label); n += 1) label = 'chart-' + chartId + ':' + n;
  return label;
}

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
    const existing = windowOf(chartId);
    if (existing) {
      try {
        await existing.handle.setFocus();
        console.log('Focused existing chart window for ' + chartId);
        return existing.handle;
      } catch {
        console.log('Existing window for ' + chartId + ' no longer valid, creating new one');
        openWindows.delete(existing);
      }
    }
    const label = freeLabel(chartId);
    const handle = createWebviewWindow(label, {
      url: chartPopoutUrl(options),
      title,
      width: 1200,
      height: 800,
      resizable: true,
      center: true,
      closable: true,
      skipTaskbar: false,
    });
    const entry = { chartId, label, handle, title, closing: false };
    openWindows.add(entry);
    const forget = () => {
      if (!openWindows.delete(entry)) return;
      if (!entry.closing) stopFollowing(entry.chartId);
    };
    handle.once('created', () => console.log('Chart window created for ' + chartId));
    handle.once('error', (error) => {
      console.error('Error creating chart window:', error);
      forget();
    });
    // A listen the host refuses (the page's own window is closing) is told, not thrown.
    handle
      .once('destroyed', () => {
        console.log('Chart window closed for ' + entry.chartId);
        forget();
      })
      .catch((error) => console.error('Error watching chart window for ' + chartId + ':', error));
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
  const entry = windowOf(from);
  if (entry) entry.chartId = to;
  stopFollowing(from);
  return broadcastPopoutUpdate({ chartId: from, newChartId: to });
}

/**
 * Gives each open pop-out the title `titleOf(chartId, title)` names for its
 * chart now (a session's block moved); only changed titles are sent.
 */
export function retitleChartWindows(titleOf) {
  for (const entry of openWindows) {
    if (entry.closing) continue;
    const title = titleOf(entry.chartId, entry.title);
    if (title === entry.title) continue;
    entry.title = title;
    broadcastPopoutUpdate({ chartId: entry.chartId, title });
  }
}

/**
 * Tells every pop-out to close: the charts they show are gone with the
 * workspace that held them. Their labels stay taken until the windows are.
 */
export function closeChartWindows() {
  for (const entry of openWindows) {
    if (entry.closing) continue;
    entry.closing = true;
    stopFollowing(entry.chartId);
    broadcastPopoutUpdate({ chartId: entry.chartId, close: true });
  }
}
