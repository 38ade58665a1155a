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

// Maps keep insertion order, which is the order of the logger cards.
export const dataLoggers = writable(new Map());
export const loggerConfigs = writable(new Map());
export const loggerAssignments = writable(new Map());
export const loggingStats = writable([]);

const q = (text) => `"${text}"`;

const withEntry = (map, key, value) => new Map(map).set(key, value);
const withoutEntry = (map, key) => {
  const next = new Map(map);
  next.delete(key);
  return next;
};

export async function createLogger(loggerId, config) {
  console.log('[Logger Store] Creating logger ' + q(loggerId) + ' with config:', config);
  try {
    await createDataLogger(loggerId, config);
  } catch (error) {
    console.error('[Logger Store] ✗ Failed to create logger ' + q(loggerId) + ':', error);
    throw error;
  }
  console.log('[Logger Store] ✓ Backend created logger ' + q(loggerId));
  dataLoggers.update((map) => withEntry(map, loggerId, { id: loggerId, config, createdAt: Date.now() }));
  loggerConfigs.update((map) => withEntry(map, loggerId, config));
  console.log('[Logger Store] ✓ Updated dataLoggers store, total loggers: ' + get(dataLoggers).size);
  console.log('[Logger Store] ✓ Logger ' + q(loggerId) + ' fully created');
  return loggerId;
}

export async function removeLogger(loggerId) {
  try {
    await removeDataLogger(loggerId);
  } catch (error) {
    console.error('Failed to remove logger:', error);
    throw error;
  }
  dataLoggers.update((map) => withoutEntry(map, loggerId));
  loggerConfigs.update((map) => withoutEntry(map, loggerId));
  loggerAssignments.update((map) => new Map([...map].filter(([, logger]) => logger !== loggerId)));
}

export async function assignSessionToLogger(sessionId, loggerId) {
  console.log('[Logger Store] Assigning session ' + q(sessionId) + ' to logger ' + q(loggerId));
  try {
    await assignJobToLogger(sessionId, loggerId);
  } catch (error) {
    console.error('[Logger Store] ✗ Failed to assign session ' + q(sessionId) + ' to logger:', error);
    throw error;
  }
  console.log('[Logger Store] ✓ Backend assigned session to logger');
  loggerAssignments.update((map) => withEntry(map, sessionId, loggerId));
  const assignments = get(loggerAssignments);
  console.log('[Logger Store] ✓ Updated assignments, total: ' + assignments.size);
  console.log('[Logger Store] Current assignments:', [...assignments]);
  console.log('[Logger Store] ✓ Session ' + q(sessionId) + ' assigned to logger ' + q(loggerId));
}

export async function unassignSessionFromLogger(sessionId) {
  console.log('[Logger Store] Unassigning session ' + q(sessionId) + ' from logger');
  try {
    await unassignJobFromLogger(sessionId);
  } catch (error) {
    console.error('[Logger Store] ✗ Failed to unassign session ' + q(sessionId) + ':', error);
    throw error;
  }
  console.log('[Logger Store] ✓ Backend unassigned session');
  loggerAssignments.update((map) => withoutEntry(map, sessionId));
  console.log('[Logger Store] ✓ Removed assignment, remaining: ' + get(loggerAssignments).size);
  console.log('[Logger Store] ✓ Session ' + q(sessionId) + ' unassigned');
}

export async function refreshLoggingStats() {
  try {
    const stats = await getLoggingStats();
    loggingStats.set(stats);
    return stats;
  } catch (error) {
    console.error('Failed to refresh logging stats:', error);
    throw error;
  }
}

export async function refreshLoggerList() {
  let ids;
  try {
    ids = await listDataLoggers();
  } catch (error) {
    console.error('Failed to refresh logger list:', error);
    throw error;
  }
  const known = get(dataLoggers);
  dataLoggers.set(new Map(ids.map((id) => [id, known.get(id) ?? { id, createdAt: Date.now() }])));
  return ids;
}

export async function flushLoggers() {
  try {
    await flushAllLoggers();
  } catch (error) {
    console.error('Failed to flush loggers:', error);
    throw error;
  }
}

export async function applyLoggerConfig(loggerId, config) {
  console.log('[Logger Store] Updating logger ' + q(loggerId) + ' with config:', config);
  try {
    await updateLoggerConfig(loggerId, config);
  } catch (error) {
    console.error('[Logger Store] ✗ Failed to update logger ' + q(loggerId) + ':', error);
    throw error;
  }
  console.log('[Logger Store] ✓ Backend updated logger ' + q(loggerId));
  loggerConfigs.update((map) => withEntry(map, loggerId, config));
  dataLoggers.update((map) =>
    map.has(loggerId) ? withEntry(map, loggerId, { ...map.get(loggerId), config, updatedAt: Date.now() }) : map,
  );
  console.log('[Logger Store] ✓ Logger ' + q(loggerId) + ' fully updated');
  return loggerId;
}
