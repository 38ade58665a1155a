// The main window's start-up, once per page load: the close request is
// answered from the first moment; the startup workspace is asked for before
// the back end's earlier sessions are ended; then the update listeners and
// the chart sync with pop-out windows start (their titles follow their
// sessions' blocks); last, an export the desktop program could not write is
// shown as a toast.
import { listen } from '../../lib/bridge.js';
import { APP_CLOSE_REQUESTED, DOWNLOAD_FAILED } from '../../lib/events.js';
import { answerSyncRequests, initChartSync } from '../../lib/chartSync.js';
import { retitleChartWindows } from '../../lib/chartWindows.js';
import { popoutTitle } from '../chart/seriesList.js';
import { chartData, monitoringSessions, notifyError, registerData, runWorkspaceStartup } from '../../stores';
import { initializeBackendListeners } from '../../stores/monitoringUpdates.js';
import { handleCloseRequest } from './closeFlow.js';

let markStarted;
const started = new Promise((resolve) => (markStarted = resolve));

// Settles when every start-up step has run.
export const mainWindowStarted = () => started;

// Returns the function that removes the start-up's listeners. A failing step
// is left as an unhandled rejection: the error screen shows it.
export function startMainWindow() {
  const stops = [];
  let stopped = false;
  const keep = (stop) => {
    if (typeof stop !== 'function') return;
    if (stopped) stop();
    else stops.push(stop);
  };
  const run = async () => {
    keep(await listen(APP_CLOSE_REQUESTED, () => handleCloseRequest()));
    Promise.resolve(runWorkspaceStartup()).then(keep);
    await initializeBackendListeners();
    // Chart pop-outs: points and series lists go out, sync requests are answered.
    initChartSync();
    keep(await answerSyncRequests({ registerData, chartData }));
    keep(monitoringSessions.subscribe((sessions) => retitleChartWindows((id, title) => popoutTitle(id, title, sessions))));
    keep(await listen(DOWNLOAD_FAILED, ({ payload }) => notifyError(payload.message, 'Export Failed')));
    markStarted();
  };
  run();
  return () => {
    stopped = true;
    stops.splice(0).forEach((stop) => stop());
  };
}
