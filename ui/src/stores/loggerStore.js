// The back end's data loggers as the front end knows them: their settings,
// which session logs into which logger, and their statistics.
import { get, writable } from 'svelte/store';
import {
  assignJobToLogger,
  createDataLogger,
  flushAllLoggers,
  getLoggingStats,
  listDataLoggers,
  removeDataLogger,
  unassignJobFromLogger,
  updateLoggerConfig,
} from '../lib/backendApi.js';
import { afterValuesOwedTo } from './monitoringUpdates.js';
import {
  addingToWorkspace,
  changeUnderWayText as text,
  changingWorkspace,
  ensureStoresKept,
  readingForWorkspace,
  storesKept,
} from './workspaceEpoch.js';

// Maps keep insertion order, which is the order of the logger cards.
export const dataLoggers = writable(new Map());
export const loggerConfigs = writable(new Map());
export const loggerAssignments = writable(new Map());
export const loggingStats = writable([]);

const q = (text) => `"${text}"`;

// The back-end call of an action: a failure is written to the console with
// the action's own line and re-thrown unchanged, before any store changes.
async function backend(call, failureLine) {
  try {
    return await call();
  } catch (error) {
    console.error(failureLine, error);
    throw error;
  }
}

const withEntry = (map, key, value) => new Map(map).set(key, value);
const withoutEntry = (map, key) => {
  const next = new Map(map);
  next.delete(key);
  return next;
};

// What a workspace replaced before the back end answered added there leaves
// again: the next workspace adds its own only once this has ended (`changesEnded`).
const dropLateLogger = (loggerId) => removeDataLogger(loggerId);
const dropLateAssignment = (sessionId) => unassignJobFromLogger(sessionId);

// Ids of loggers the back end is still making (or undoing): a load leaves
// one made since it began in the back end, as the user made it there.
const loggersCreating = new Map(); // id -> calls under way
export const isLoggerBeingCreated = (loggerId) => loggersCreating.has(loggerId);

function underWayFor(ids, id, work) {
  ids.set(id, (ids.get(id) ?? 0) + 1);
  const done = () => {
    const left = ids.get(id) - 1;
    if (left) ids.set(id, left);
    else ids.delete(id);
  };
  work.then(done, done);
  return work;
}

// Store writes go through `record`: a load records its own quietly.
const now = (write) => write();

export async function createLogger(loggerId, config, record = now) {
  console.log('[Logger Store] Creating logger ' + q(loggerId) + ' with config:', config);
  await underWayFor(
    loggersCreating,
    loggerId,
    addingToWorkspace(
      () => backend(() => createDataLogger(loggerId, config), '[Logger Store] ✗ Failed to create logger ' + q(loggerId) + ':'),
      () => dropLateLogger(loggerId),
      text.loggerCreating(loggerId),
    ),
  );
  console.log('[Logger Store] ✓ Backend created logger ' + q(loggerId));
  record(() => {
    dataLoggers.update((map) => withEntry(map, loggerId, { id: loggerId, config, createdAt: Date.now() }));
    loggerConfigs.update((map) => withEntry(map, loggerId, config));
  });
  console.log('[Logger Store] ✓ Updated dataLoggers store, total loggers: ' + get(dataLoggers).size);
  console.log('[Logger Store] ✓ Logger ' + q(loggerId) + ' fully created');
  return loggerId;
}

// A logger's removal, or its rebuild with new settings, is sent once the
// values taken for it are logged (within a close's wait; a removal gives up,
// and says, what is still owed then), while the stores still hold the
// workspace it was asked in.
function afterItsValues(loggerId, removing, call, failureLine, underWayText) {
  const kept = storesKept();
  const send = () => {
    ensureStoresKept(kept);
    return backend(call, failureLine);
  };
  return changingWorkspace(() => afterValuesOwedTo(loggerId, send, { removing }), underWayText);
}

export async function removeLogger(loggerId) {
  await afterItsValues(loggerId, true, () => removeDataLogger(loggerId), 'Failed to remove logger:', text.loggerRemoving(loggerId));
  dataLoggers.update((map) => withoutEntry(map, loggerId));
  loggerConfigs.update((map) => withoutEntry(map, loggerId));
  dropAssignmentsTo(loggerId);
}

// The back end drops a logger's sessions with the logger (removed or disabled).
const dropAssignmentsTo = (loggerId) =>
  loggerAssignments.update((map) => new Map([...map].filter(([, logger]) => logger !== loggerId)));

export async function assignSessionToLogger(sessionId, loggerId, record = now) {
  console.log('[Logger Store] Assigning session ' + q(sessionId) + ' to logger ' + q(loggerId));
  await addingToWorkspace(
    () => backend(() => assignJobToLogger(sessionId, loggerId), '[Logger Store] ✗ Failed to assign session ' + q(sessionId) + ' to logger:'),
    () => dropLateAssignment(sessionId),
    text.assigning(sessionId),
  );
  console.log('[Logger Store] ✓ Backend assigned session to logger');
  record(() => loggerAssignments.update((map) => withEntry(map, sessionId, loggerId)));
  const assignments = get(loggerAssignments);
  console.log('[Logger Store] ✓ Updated assignments, total: ' + assignments.size);
  console.log('[Logger Store] Current assignments:', [...assignments]);
  console.log('[Logger Store] ✓ Session ' + q(sessionId) + ' assigned to logger ' + q(loggerId));
}

export async function unassignSessionFromLogger(sessionId) {
  console.log('[Logger Store] Unassigning session ' + q(sessionId) + ' from logger');
  await changingWorkspace(
    () => backend(() => unassignJobFromLogger(sessionId), '[Logger Store] ✗ Failed to unassign session ' + q(sessionId) + ':'),
    text.unassigning(sessionId),
  );
  console.log('[Logger Store] ✓ Backend unassigned session');
  loggerAssignments.update((map) => withoutEntry(map, sessionId));
  console.log('[Logger Store] ✓ Removed assignment, remaining: ' + get(loggerAssignments).size);
  console.log('[Logger Store] ✓ Session ' + q(sessionId) + ' unassigned');
}

export function refreshLoggingStats() {
  return readingForWorkspace(
    () => backend(() => getLoggingStats(), 'Failed to refresh logging stats:'),
    (stats) => loggingStats.set(stats),
    { staleAcrossChanges: true },
  );
}

export function refreshLoggerList() {
  return readingForWorkspace(
    () => backend(() => listDataLoggers(), 'Failed to refresh logger list:'),
    (ids) => {
      const known = get(dataLoggers);
      dataLoggers.set(new Map(ids.map((id) => [id, known.get(id) ?? { id, createdAt: Date.now() }])));
    },
    { staleAcrossChanges: true },
  );
}

// Writes every logger's buffer to disk: no workspace's work, as it changes
// nothing a workspace holds.
export async function flushLoggers() {
  await backend(() => flushAllLoggers(), 'Failed to flush loggers:');
}

export async function applyLoggerConfig(loggerId, config) {
  console.log('[Logger Store] Updating logger ' + q(loggerId) + ' with config:', config);
  await afterItsValues(
    loggerId,
    !config.enabled,
    () => updateLoggerConfig(loggerId, config),
    '[Logger Store] ✗ Failed to update logger ' + q(loggerId) + ':',
    text.loggerUpdating(loggerId),
  );
  console.log('[Logger Store] ✓ Backend updated logger ' + q(loggerId));
  if (!config.enabled) dropAssignmentsTo(loggerId);
  loggerConfigs.update((map) => withEntry(map, loggerId, config));
  dataLoggers.update((map) =>
    map.has(loggerId) ? withEntry(map, loggerId, { ...map.get(loggerId), config, updatedAt: Date.now() }) : map,
  );
  console.log('[Logger Store] ✓ Logger ' + q(loggerId) + ' fully updated');
  return loggerId;
}
