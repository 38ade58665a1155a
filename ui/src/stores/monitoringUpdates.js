// The main window's receiving end of the monitoring engine: every update is
// folded into its session record, and the values of sessions that have a
// data logger are sent on to the logging service.
import { get } from 'svelte/store';
import { listen } from '../lib/bridge.js';
import { MONITORING_UPDATE, MONITORING_UPDATES_BATCH } from '../lib/events.js';
import { killMonitoring, logRegisterDataBatch, processRegisterData, registerProcessingConfigOnce } from '../lib/backendApi.js';
import { settlesWithin } from '../lib/underWay.js';
import { logRequestsFor, UNREAD_SETTINGS } from '../lib/valueLogging.js';
import { currentMonitoringSessionId, isBlockChanging, monitoringSessions, sessionAddressLabels } from './sessionStore.js';
import { loggerAssignments } from './loggerStore.js';

/** One update folded into a session record; `now` is the update's arrival time. */
export function foldUpdate(session, update, now, selectedId) {
  const previous = session.lastUpdateTimestamp || 0;
  return {
    ...session,
    values: update.success ? update.values : session.values,
    lastUpdateTimestamp: now,
    actualInterval: previous === 0 ? 0 : now - previous,
    pollCount: (session.pollCount || 0) + 1,
    hasError: !update.success,
    lastError: update.error ?? null,
    hasUnviewedChanges: session.session_id === selectedId ? session.hasUnviewedChanges : true,
  };
}

export function handleMonitoringUpdate(update) {
  // Read with the block before or after a change still on its way: its
  // values cannot be told apart, and the next poll comes soon.
  if (isBlockChanging(update.session_id)) return;
  const now = Date.now();
  const selectedId = get(currentMonitoringSessionId);
  let before = null;
  monitoringSessions.update((list) =>
    list.map((session) => {
      if (session.session_id !== update.session_id) return session;
      before = session;
      return foldUpdate(session, update, now, selectedId);
    }),
  );
  if (before && update.success && update.values) {
    logSessionValues(before, update.values, now).catch((error) =>
      console.error('[Logging] Failed to log register data:', error));
  }
}

// One queue per session, so a session's rows reach its data logger in update
// order however long a logging call takes; `owed` counts the values taken
// for logging whose pass has not ended yet.
const loggingQueues = new Map();
let owed = 0;
// Set once the program is ending: what arrives then is shown, not logged.
let ending = false;

// Which sessions are logged follows the assignments as each update arrives.
export function logSessionValues(session, values, time) {
  const id = session.session_id;
  if (ending || !get(loggerAssignments).has(id)) return Promise.resolve();
  const labels = get(sessionAddressLabels)[id] ?? {};
  owed += values.length;
  const pass = (loggingQueues.get(id) ?? Promise.resolve()).then(() => logOnePass(session, values, time, labels));
  const tail = pass.catch(() => {}).then(() => {
    owed -= values.length;
  });
  loggingQueues.set(id, tail);
  tail.then(() => {
    if (loggingQueues.get(id) === tail) loggingQueues.delete(id);
  });
  return pass;
}

// The rows of one update go in one call: a round trip per value cannot keep up with a large session.
async function logOnePass(session, values, time, labels) {
  const backend = {
    processingConfig: (address) => registerProcessingConfigOnce(session.session_id, address).catch(() => UNREAD_SETTINGS),
    process: (address, rawData) => processRegisterData(session.session_id, address, rawData, 'Good'),
  };
  const requests = await logRequestsFor(session, values, time, labels, backend);
  if (requests.length > 0) await logRegisterDataBatch(requests);
}

/** The values taken for logging whose rows are not yet written (or refused). */
export const valuesOwedToLoggers = () => owed;

// How long a close, or a workspace leaving, waits for the values taken to be logged.
export const FINISH_LOGGING_MS = 5000;

/**
 * Waits until every value taken for logging so far, and any taken
 * meanwhile, has been logged (or refused), for at most `limitMs`; answers
 * how many values are still owed then. With `programEnding` no further
 * value is taken: the sessions go on polling until the program has ended.
 */
export async function finishValueLogging(limitMs = FINISH_LOGGING_MS, { programEnding = false } = {}) {
  ending ||= programEnding;
  const deadline = Date.now() + limitMs;
  while (owed > 0 && Date.now() < deadline) {
    await settlesWithin(Promise.all(loggingQueues.values()), deadline - Date.now());
  }
  return owed;
}

/** A close that did not end the program: the values taken from now on are logged again. */
export function keepLoggingValues() {
  ending = false;
}

let listening = null;
let resetAnswered;
const reset = new Promise((resolve) => (resetAnswered = resolve));

/** Ends sessions left from an earlier page, then subscribes to the update events once. */
export function initializeBackendListeners() {
  listening ??= (async () => {
    try {
      await killMonitoring();
    } catch (error) {
      console.error('Failed to kill earlier monitoring sessions:', error);
    }
    resetAnswered();
    // Subscribe even when the reset failed: a window without updates is worse.
    listen(MONITORING_UPDATE, (event) => handleMonitoringUpdate(event.payload));
    listen(MONITORING_UPDATES_BATCH, (event) => {
      for (const update of event.payload ?? []) handleMonitoringUpdate(update);
    });
    console.info('Backend listeners ready');
  })();
  return listening;
}

/** Settles once the start-up reset of the back end's sessions has answered. */
export const backendSessionsReset = () => reset;
