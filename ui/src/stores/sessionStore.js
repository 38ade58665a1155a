// Monitoring sessions, the shown session, per-register labels, formats and
// scaling, and the registers each session shows on its chart.
import { derived, get, writable } from 'svelte/store';
import { currentView, clearChartVisibility } from './uiStore.js';
import { moveItem } from './deviceStore.js';
import { currentMonitoringSessionId, lastSelectedSession } from './selection.js';
import {
  clearJobProcessingConfigs,
  clearModbusLogs,
  getRegisterProcessingConfig,
  setLoggingEnabled,
  removeMonitoringSession as removeBackendSession,
  startMonitoringSession,
  stopMonitoringSession,
  unassignJobFromLogger,
  updateMonitoringSettings,
  updateRegisterFormat,
  updateRegisterLabel,
  updateRegisterScaling,
} from '../lib/backendApi.js';
import { FORMAT_CONFIG } from '../lib/dataFormats.js';
import { inBlock, movedIndexes, movedLabels, movedValues, sameBlock } from '../lib/blockMove.js';
import { chartData, registerData, sessionChartId } from './chartStore.js';
import { broadcastChartConfig } from '../lib/chartSync.js';
import { loggerAssignments } from './loggerStore.js';
import {
  addingToWorkspace,
  changesEnded,
  changeUnderWayText as text,
  changingWorkspace,
  WorkspaceReplaced,
} from './workspaceEpoch.js';
import { changing, unchangedSince } from './laterChanges.js';

export const monitoringSessions = writable([]);
export { currentMonitoringSessionId, lastSelectedSession };
// Told only when the shown record itself changes: an update of another
// session leaves the list's other records as they were, and the shown view
// then has nothing to redraw.
let shownRecord = null;
export const currentMonitoringSession = derived(
  [monitoringSessions, currentMonitoringSessionId],
  ([sessions, id], set) => {
    const record = id === null ? null : sessions.find((s) => s.session_id === id) ?? null;
    if (record !== shownRecord) set((shownRecord = record));
  },
  null,
);
export const sessionAddressLabels = writable({});
export const sessionTrackedAddresses = writable({});
// Per session id: register address -> { format, scaling } as the user set
// them (scaling only once set), so a saved workspace keeps them.
export const sessionRegisterConfigs = writable({});

export function addMonitoringSession(session) {
  monitoringSessions.update((list) => [...list, { ...session, isDisconnected: false }]);
  currentMonitoringSessionId.set(session.session_id);
  currentView.set('monitoring-live');
}

/**
 * Starts a session in the back end and shows it (see `startMonitoringSession`).
 * A start answered after another workspace took this one's place is ended
 * again and throws `WorkspaceReplaced`.
 */
export async function startMonitoring(request) {
  const session = await addingToWorkspace(() => startMonitoringSession(request), discardStartedSession, text.sessionStarting(request));
  addMonitoringSession(session);
  return session;
}

/**
 * Ends a session that was started in the back end but is not wanted any
 * more (it was never listed): it stops, its connection is released unless
 * a listed live session uses it, and it is removed.
 */
export async function discardStartedSession(session) {
  try {
    await stopMonitoringSession(session.session_id, () => [session, ...get(monitoringSessions)]);
  } catch (error) {
    console.error('Failed to stop monitoring:', error);
  }
  try {
    await removeBackendSession(session.session_id);
  } catch (error) {
    console.error('Failed to remove session ' + session.session_id + ' from backend:', error);
  }
}

/** Stops a session in the back end; the caller marks it paused. */
export const stopMonitoring = (sessionId) =>
  changingWorkspace(() => stopMonitoringSession(sessionId, () => get(monitoringSessions)), text.sessionPausing(sessionId));

// A session's traffic log goes into the workspace's file with it.
export const setTrafficLogging = (sessionId, enabled) =>
  changingWorkspace(() => setLoggingEnabled(sessionId, enabled), text.trafficLog(sessionId));
export const clearTrafficLog = (sessionId) => changingWorkspace(() => clearModbusLogs(sessionId), text.trafficLog(sessionId));

// Sessions whose block is being changed: an update that arrives meanwhile
// may have been read with either block, so it is not taken.
const blocksChanging = new Map(); // sessionId -> changes in flight
export const isBlockChanging = (sessionId) => blocksChanging.has(sessionId);

/**
 * Changes a session's settings in the back end, then in its record. A new
 * start address or count moves the labels, charted registers, chart series
 * and last values with their registers; labels of registers left outside are
 * kept for them, the rest of those is dropped.
 */
export async function updateMonitoringSession(sessionId, changes) {
  blocksChanging.set(sessionId, (blocksChanging.get(sessionId) ?? 0) + 1);
  try {
    // Answered once another workspace came, it changes nothing of that one.
    const answer = await changingWorkspace(() => updateMonitoringSettings(sessionId, changes), text.sessionUpdating(sessionId));
    const before = get(monitoringSessions).find((s) => s.session_id === sessionId);
    if (before) {
      const after = { ...before, ...changes };
      if (!sameBlock(before, after)) {
        after.values = movedValues(before.values, before, after);
        moveBlock(sessionId, before, after);
      }
      monitoringSessions.update((list) => list.map((s) => (s.session_id === sessionId ? after : s)));
    }
    return answer;
  } finally {
    const left = blocksChanging.get(sessionId) - 1;
    if (left) blocksChanging.set(sessionId, left);
    else blocksChanging.delete(sessionId);
  }
}

// Labels and charted registers are kept by position in the block: they are
// keyed again so each stays with its register.
function moveBlock(sessionId, from, to) {
  const labels = get(sessionAddressLabels)[sessionId];
  if (labels) sessionAddressLabels.update((map) => ({ ...map, [sessionId]: movedLabels(labels, from, to) }));
  const tracked = get(sessionTrackedAddresses)[sessionId];
  if (tracked) {
    const moved = movedIndexes(tracked, from, to);
    sessionTrackedAddresses.update((map) => (moved.size ? { ...map, [sessionId]: moved } : withoutKey(map, sessionId)));
  }
  // Series are kept by register address already; those outside go, with their points.
  const chartId = sessionChartId(sessionId);
  const series = get(chartData)[chartId];
  if (!series) return;
  const kept = series.filter((s) => inBlock(to, s.register_address));
  if (kept.length === series.length) return;
  const gone = new Set(series.filter((s) => !kept.includes(s)).map((s) => s.job_id));
  chartData.update((map) => (kept.length ? { ...map, [chartId]: kept } : withoutKey(map, chartId)));
  registerData.update((map) => Object.fromEntries(Object.entries(map).filter(([jobId]) => !gone.has(jobId))));
  broadcastChartConfig(chartId, kept);
}

export function selectMonitoringSession(sessionId) {
  currentMonitoringSessionId.set(sessionId);
  currentView.set('monitoring-live');
}

// Sessions whose removal has begun: work that outlives a removal (a resume
// waiting for its device) sees the session as gone from the first moment.
const leaving = new Set();

/** Whether a session was removed, or its removal has begun. */
export const isSessionGone = (sessionId) =>
  leaving.has(sessionId) || !get(monitoringSessions).some((s) => s.session_id === sessionId);

/** Whether the back end has not yet answered the removal of a session. */
export const isSessionLeaving = (sessionId) => leaving.has(sessionId);

/**
 * Removes a session from the back end, then from the stores; answered once
 * a load or a clear filled the stores anew, it leaves them alone.
 */
export async function removeMonitoringSession(sessionId) {
  leaving.add(sessionId);
  try {
    await changingWorkspace(() => removeBackendSession(sessionId), text.sessionRemoving(sessionId));
  } catch (error) {
    if (error instanceof WorkspaceReplaced) return;
    console.error('Failed to remove session ' + sessionId + ' from backend:', error);
  } finally {
    leaving.delete(sessionId);
  }
  monitoringSessions.update((list) => list.filter((s) => s.session_id !== sessionId));
  if (get(currentMonitoringSessionId) === sessionId) {
    currentMonitoringSessionId.set(null);
    currentView.set('device-selection');
  }
  await forgetSession(sessionId);
}

/**
 * Drops all the stores hold for a session: labels, charted registers,
 * register settings, chart visibility, its chart and chart points, and its
 * logger assignment (in the back end too).
 */
export async function forgetSession(sessionId) {
  cleanupSessionLabels(sessionId);
  cleanupSessionTrackedAddresses(sessionId);
  cleanupSessionRegisterConfigs(sessionId);
  clearChartVisibility(sessionId);
  const chartId = sessionChartId(sessionId);
  if (chartId in get(chartData)) {
    chartData.update((map) => withoutKey(map, chartId));
    broadcastChartConfig(chartId, []);
  }
  const points = get(registerData);
  if (Object.keys(points).some((jobId) => isJobOf(jobId, sessionId))) {
    registerData.update((map) => Object.fromEntries(Object.entries(map).filter(([jobId]) => !isJobOf(jobId, sessionId))));
  }
  if (get(loggerAssignments).has(sessionId)) {
    try {
      await changingWorkspace(() => unassignJobFromLogger(sessionId), text.unassigning(sessionId));
    } catch (error) {
      if (error instanceof WorkspaceReplaced) return;
      console.error('Failed to unassign session ' + sessionId + ' from its logger:', error);
    }
    loggerAssignments.update((map) => {
      const next = new Map(map);
      next.delete(sessionId);
      return next;
    });
  }
}

// A job id is the session id, "_" and a register address.
const isJobOf = (jobId, sessionId) =>
  jobId.startsWith(sessionId + '_') && /^\d+$/.test(jobId.slice(sessionId.length + 1));

export function markSessionDisconnected(sessionId) {
  monitoringSessions.update((list) =>
    list.map((s) => (s.session_id === sessionId ? { ...s, isDisconnected: true } : s)),
  );
}

export function reorderMonitoringSessions(from, to) {
  monitoringSessions.update((list) => moveItem(list, from, to));
}

const withoutKey = (map, key) => {
  if (!(key in map)) return map;
  const { [key]: _, ...rest } = map;
  return rest;
};

export function setAddressLabel(sessionId, index, label) {
  const text = typeof label === 'string' ? label.trim() : '';
  sessionAddressLabels.update((map) => {
    const labels = { ...(map[sessionId] ?? {}) };
    if (text) labels[index] = text;
    else delete labels[index];
    return Object.keys(labels).length ? { ...map, [sessionId]: labels } : withoutKey(map, sessionId);
  });
}

export function addTrackedAddress(sessionId, index) {
  sessionTrackedAddresses.update((map) => ({ ...map, [sessionId]: new Set(map[sessionId]).add(index) }));
}

export function removeTrackedAddress(sessionId, index) {
  sessionTrackedAddresses.update((map) => {
    if (!map[sessionId]) return map;
    const set = new Set(map[sessionId]);
    set.delete(index);
    return set.size ? { ...map, [sessionId]: set } : withoutKey(map, sessionId);
  });
}

export function cleanupSessionLabels(sessionId) {
  sessionAddressLabels.update((map) => withoutKey(map, sessionId));
}

export function cleanupSessionTrackedAddresses(sessionId) {
  sessionTrackedAddresses.update((map) => withoutKey(map, sessionId));
}
export { dataFormatOptions } from '../lib/dataFormats.js';

/** Records the format and/or scaling the user gave a register. */
export function setRegisterConfig(sessionId, address, changes) {
  sessionRegisterConfigs.update((map) => ({
    ...map,
    [sessionId]: { ...map[sessionId], [address]: { format: 'UInt16', ...map[sessionId]?.[address], ...changes } },
  }));
}

export function cleanupSessionRegisterConfigs(sessionId) {
  sessionRegisterConfigs.update((map) => withoutKey(map, sessionId));
}

// ---- register settings in the back end ----
// The back end keeps labels, formats and scaling by session id for as long
// as it runs, so an opened workspace starts its sessions afresh there. A
// view writes through `registerSettingsWriter`: once a workspace was opened
// after the view was made, its writes are refused, so none lands after the
// clearing.

let settingsEpoch = 0;

// A change to the back end like any other (see workspaceEpoch.js): the session id comes first.
const changingSettings = (send) => (sessionId, ...args) =>
  changingWorkspace(() => send(sessionId, ...args), text.registerSettings(sessionId));
const clearSettings = changingSettings(clearJobProcessingConfigs);

/** Names a register's `label`, `format` or `scaling` for the rule of laterChanges.js. */
export const registerSetting = (field, sessionId, address) => `register-${field}:${sessionId}:${address}`;

// Each write of a register's setting is a change of that setting.
const changingSetting = (field, send) => {
  const write = changingSettings(send);
  return (sessionId, address, ...args) =>
    changing(registerSetting(field, sessionId, address), () => write(sessionId, address, ...args));
};
const writeLabel = changingSetting('label', updateRegisterLabel);
const writeFormat = changingSetting('format', updateRegisterFormat);
const writeScaling = changingSetting('scaling', updateRegisterScaling);

/**
 * The back end's settings of a register (null when it has none), without
 * those changed here while the read was on its way: the page's are newer.
 */
export async function readRegisterSettings(sessionId, address) {
  const unchanged = Object.fromEntries(
    ['label', 'format', 'scaling'].map((field) => [field, unchangedSince(registerSetting(field, sessionId, address))]),
  );
  const config = await getRegisterProcessingConfig(sessionId, address);
  return config && Object.fromEntries(Object.entries(config).filter(([key]) => unchanged[key]?.() ?? true));
}

/**
 * The back-end writes of a view, bound to the workspace it was made in:
 * `current()` tells whether that workspace is still the one open, and
 * `label`, `format` and `scaling` send only while it is (and reject after).
 */
export function registerSettingsWriter() {
  const epoch = settingsEpoch;
  const current = () => epoch === settingsEpoch;
  const guarded = (send) => (...args) =>
    current() ? send(...args) : Promise.reject(new Error('The workspace of this register was replaced'));
  return {
    current,
    label: guarded(writeLabel),
    format: guarded(writeFormat),
    scaling: guarded(writeScaling),
  };
}

/**
 * Removes the register settings the back end holds for these sessions,
 * after `valuesLogged` has settled and every change already on its way has
 * answered (or WAIT_AT_MOST_MS have passed). Views made before the call
 * write nothing more. Settles when the back end has answered; a failure is
 * logged.
 */
export async function clearRegisterSettings(sessionIds, valuesLogged = null) {
  settingsEpoch += 1;
  await valuesLogged;
  await changesEnded();
  await Promise.all(
    [...new Set(sessionIds)].map((id) =>
      clearSettings(id).catch((error) => console.error('Failed to clear register settings of session ' + id + ':', error)),
    ),
  );
}

/**
 * Gives the session's registers these formats and scalings (address ->
 * { format, scaling }) in the back end, then records them through `record`
 * (which may leave the write out): a register that the back end refuses is
 * logged and left out, the others go on.
 */
export async function restoreRegisterConfigs(sessionId, configs, record = (write) => write()) {
  const restored = {};
  await Promise.all(
    Object.entries(configs ?? {}).map(async ([address, config]) => {
      try {
        await writeFormat(sessionId, Number(address), config.format, FORMAT_CONFIG);
        if (config.scaling) await writeScaling(sessionId, Number(address), config.scaling);
        restored[address] = config;
      } catch (error) {
        console.error('Failed to restore register ' + address + ' of session ' + sessionId + ':', error);
      }
    }),
  );
  record(() =>
    sessionRegisterConfigs.update((map) =>
      Object.keys(restored).length ? { ...map, [sessionId]: restored } : withoutKey(map, sessionId),
    ),
  );
}
