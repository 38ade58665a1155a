// The main window's receiving end of the monitoring engine: every update is
// folded into its session record, and the values of sessions that have a
// data logger are sent on to the logging service.
import { get } from 'svelte/store';
import { listen } from '../lib/bridge.js';
import { MONITORING_UPDATE, MONITORING_UPDATES_BATCH } from '../lib/events.js';
import {
  answeredRegisterProcessingConfig,
  killMonitoring,
  logRegisterDataBatch,
  processRegisterData,
  registerProcessingConfigOnce,
} from '../lib/backendApi.js';
import { settlesWithin } from '../lib/underWay.js';
import { loggedUpdateFor, unloggedText, UNREAD_SETTINGS } from '../lib/valueLogging.js';
import { currentMonitoringSessionId, isBlockChanging, monitoringSessions, sessionAddressLabels } from './sessionStore.js';
import { loggerAssignments } from './loggerStore.js';
import { notifyWarning } from './uiStore.js';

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

// Value logging. Each session logged has a queue of the updates it owes the
// data loggers, in the order they came, each with the logger its session had
// then and its labels as they stood then: a change of assignment, or the
// session's removal, leaves the values taken before it to that logger.
// Their rows are made in rounds: the updates that came while one round was
// made are made together in the next (a call's worth at most), so that a
// scaled session's processing calls neither pile up nor hold each update back
// for a round trip of its own. One call at a time per session sends every
// update whose rows are made, so that on a machine too busy for a round trip
// per update a call carries more rather than falling behind.
const queues = new Map();
// At most this many values go in one call (but for an update larger on its
// own): a long stall is caught up in calls of a size the window handles
// without a pause.
export const MOST_VALUES_PER_CALL = 10000;
// Set once the program is ending: what arrives then is shown, not logged,
// and counted (each value shown: one a register, update by update) in case
// the program does not end.
let ending = false;
let notTakenWhileEnding = 0;
// A finish under way, joined by one asked meanwhile.
let finishing = null;
// Loggers on their way out (logger id -> removals under way): nothing more
// is taken for them. What is shown meanwhile is counted (each value shown,
// update by update), in case the back end refuses the removal and keeps the
// logger.
const leaving = new Map();
const notTakenWhileLeaving = new Map(); // logger id -> values

// Which sessions are logged, and into which logger, follows the assignments
// as each update arrives. Settles once the update's rows are written;
// rejects with the reason they were refused.
export function logSessionValues(session, values, time) {
  const id = session.session_id;
  const loggerId = get(loggerAssignments).get(id);
  if (loggerId === undefined) return Promise.resolve();
  if (leaving.has(loggerId)) {
    notTakenWhileLeaving.set(loggerId, (notTakenWhileLeaving.get(loggerId) ?? 0) + presentValues(values));
    return Promise.resolve();
  }
  if (ending) {
    notTakenWhileEnding += presentValues(values);
    return Promise.resolve();
  }
  const labels = get(sessionAddressLabels)[id] ?? {};
  let queue = queues.get(id);
  if (!queue) queues.set(id, (queue = { waiting: [], unmade: [], inCall: [], making: null, sending: null, backend: backendOf(id) }));
  const update = { session, values, time, labels, loggerId, logged: null, failure: null, settle: null, settled: false, givenUp: false };
  update.written = new Promise((resolve, reject) => (update.settle = { resolve, reject }));
  const settled = () => (update.settled = true);
  update.written.then(settled, settled);
  update.made = new Promise((resolve) => (update.madeNow = resolve));
  queue.waiting.push(update);
  queue.unmade.push(update);
  queue.making ??= makeRows(queue);
  queue.sending ??= sendOwed(id, queue);
  return update.written;
}

const backendOf = (id) => ({
  knownConfig: (address) => answeredRegisterProcessingConfig(id, address),
  processingConfig: (address) => registerProcessingConfigOnce(id, address).catch(() => UNREAD_SETTINGS),
  process: (address, rawData) => processRegisterData(id, address, rawData, 'Good'),
});

// How many of `updates`, from the oldest and while each is `ready`, one call
// carries: the first always, then as many as keep within a call's size.
function callSized(updates, ready = () => true) {
  let values = 0;
  let count = 0;
  while (count < updates.length && ready(updates[count])) {
    const more = updates[count].values.length;
    if (count > 0 && values + more > MOST_VALUES_PER_CALL) break;
    values += more;
    count += 1;
  }
  return count;
}

// A round is at most a call's worth: after a stall a scaled session's
// processing calls come a call's worth at a time, not all at once, while a
// round still carries what a session polls during a busy machine's slowest
// round trips (a smaller round would cap the rate a session is logged at).
async function makeRows(queue) {
  while (queue.unmade.length > 0) {
    const round = queue.unmade.splice(0, callSized(queue.unmade));
    await Promise.all(
      round.map(async (u) => {
        // One given up by a finish (it has left the queue) asks for no processing.
        if (!u.givenUp) {
          try {
            u.logged = await loggedUpdateFor(u.session, u.values, u.time, u.labels, queue.backend);
            u.logged.logger = u.loggerId;
          } catch (error) {
            u.failure = { error };
          }
        }
        u.madeNow();
      }),
    );
  }
  queue.making = null;
}

const isMade = (update) => update.logged !== null || update.failure !== null;

async function sendOwed(id, queue) {
  while (queue.waiting.length > 0) {
    await queue.waiting[0].made;
    // The updates whose rows are made, the oldest first, up to a call's size
    // (none when a finish that reached its limit gave them up meanwhile).
    const sent = [];
    for (const u of queue.waiting.splice(0, callSized(queue.waiting, isMade))) {
      if (u.failure) u.settle.reject(u.failure.error);
      else if (u.logged.rows.length === 0) u.settle.resolve();
      else sent.push(u);
    }
    if (sent.length === 0) continue;
    queue.inCall = sent;
    try {
      const answers = await logRegisterDataBatch(sent.map((u) => u.logged));
      sent.forEach((u, k) => (answers?.[k] ? u.settle.reject(answers[k]) : u.settle.resolve()));
    } catch (error) {
      for (const u of sent) u.settle.reject(error);
    } finally {
      queue.inCall = [];
    }
  }
  queue.sending = null;
  if (queues.get(id) === queue) queues.delete(id);
}

/** Whether any value taken for a data logger is not yet written (or refused). */
export const valuesOwedToLoggers = () => queues.size > 0;

// How long a close, a workspace leaving or a logger's removal waits for the values taken to be logged.
export const FINISH_LOGGING_MS = 5000;

/**
 * Waits until every value taken for logging so far, and any taken
 * meanwhile, has been logged (or refused), for at most `limitMs`. What is
 * still owed then is given up, so that nothing more reaches the files while
 * the user reads what is missing. Answers what the files may lack, counted
 * as the log counts, a row a value: `count`, and `exact`, false when some of
 * them may yet be written (a call on its way) or their rows were not made
 * yet (at most one a register). With `programEnding` no further value is
 * taken: the sessions go on polling until the program has ended. A finish
 * asked while one is under way answers with it.
 */
export function finishValueLogging(limitMs = FINISH_LOGGING_MS, { programEnding = false } = {}) {
  ending ||= programEnding;
  finishing ??= waitThenGiveUp(limitMs, () => true).finally(() => (finishing = null));
  return finishing;
}

/**
 * Runs `change` (a logger's removal or rebuild) once the values taken for
 * that logger so far are logged, waiting as a finish does. The other
 * loggers' values go on meanwhile. With `removing`, no value is taken for the
 * logger from now on (it is going), and what is still owed after the wait is
 * given up and said as a finish's is; a removal refused keeps the logger, and
 * the values shown while it waited, not taken, are said. New settings keep
 * the logger: the values taken meanwhile are sent as they come, and those
 * still queued after the wait are sent after the change (one already on its
 * way is left to land).
 */
export async function afterValuesOwedTo(loggerId, change, { removing = false, limitMs = FINISH_LOGGING_MS } = {}) {
  if (removing) leaving.set(loggerId, (leaving.get(loggerId) ?? 0) + 1);
  try {
    const owed = new Set();
    for (const queue of queues.values()) for (const u of queue.waiting) if (u.loggerId === loggerId) owed.add(u);
    for (const queue of queues.values()) for (const u of queue.inCall) if (u.loggerId === loggerId) owed.add(u);
    // A removal gives up what is still owed; new settings keep the logger, and what is owed follows them.
    const left = await waitThenGiveUp(limitMs, (u) => owed.has(u), removing);
    if (left.count > 0) notifyWarning(unloggedText(left), 'Logging Incomplete');
    return await change();
  } catch (error) {
    const count = removing ? notTakenWhileLeaving.get(loggerId) ?? 0 : 0;
    notTakenWhileLeaving.delete(loggerId);
    if (count > 0) notifyWarning(unloggedText({ count, exact: false }), 'Logging Incomplete');
    throw error;
  } finally {
    if (removing) {
      const left = leaving.get(loggerId) - 1;
      if (left) leaving.set(loggerId, left);
      else {
        leaving.delete(loggerId);
        notTakenWhileLeaving.delete(loggerId);
      }
    }
  }
}

// Waits for the updates `owed` picks (every one taken meanwhile too, when it
// picks any), then, `givingUp`, gives up those still owed and counts them.
// A logger's removals and changes of settings all take this one path, with
// the same steps whether they give up or not: a later one waits for every
// value an earlier one still waits for, so two asked one after the other
// reach the back end in that order.
async function waitThenGiveUp(limitMs, owed, givingUp = true) {
  const deadline = Date.now() + limitMs;
  const pending = () => [...queues.values()].flatMap((q) => [...q.waiting, ...q.inCall].filter(owed));
  for (let left = pending(); left.some((u) => !u.settled) && Date.now() < deadline; left = pending()) {
    await settlesWithin(Promise.all(left.map((u) => u.written.catch(() => {}))), deadline - Date.now());
  }
  if (!givingUp) return { count: 0, exact: true };
  let count = 0;
  let exact = true;
  for (const queue of queues.values()) {
    queue.waiting = queue.waiting.filter((u) => {
      if (!owed(u)) return true;
      u.givenUp = true;
      if (u.logged) count += u.logged.rows.length;
      else if (!u.failure) {
        count += presentValues(u.values);
        exact = false;
      }
      u.settle.resolve();
      return false;
    });
    for (const u of queue.inCall) {
      if (!owed(u)) continue;
      count += u.logged.rows.length;
      exact = false;
    }
  }
  return { count, exact };
}

// The most rows an update can give: one a register.
const presentValues = (values) => values.filter((v) => v !== undefined && v !== null && v !== '-').length;

/**
 * A close that did not end the program: the values taken from now on are
 * logged again. Answers what the files lack of the values taken while the
 * program was ending, as `finishValueLogging` answers.
 */
export function keepLoggingValues() {
  const count = notTakenWhileEnding;
  ending = false;
  notTakenWhileEnding = 0;
  return { count, exact: count === 0 };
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
