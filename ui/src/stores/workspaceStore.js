// The workspace as a whole: the current document and its file, the
// unsaved-changes mark, the recent list, and saving by itself 2000 ms after
// the user last changed something.
import { get, writable } from 'svelte/store';
import { listen } from '../lib/bridge.js';
import { AUTO_SAVE_REQUESTED } from '../lib/events.js';
import { closeChartWindows } from '../lib/chartWindows.js';
import { unloggedText } from '../lib/valueLogging.js';
import { settlesWithin, underWay, WAIT_AT_MOST_MS } from '../lib/underWay.js';
import {
  createInactiveSession,
  getAllSessionsWithLogs,
  getStartupWorkspace,
  isAutoSaveEnabled,
  killMonitoring,
  listDataLoggers,
  loadStartupWorkspace,
  removeDataLogger,
  removeMonitoringSession as removeBackendSession,
  saveWorkspaceFile,
  setBackendAutoSave,
  setStartupWorkspacePath,
} from '../lib/backendApi.js';
import { changed, changing, onItsWay, unchangedSince } from './laterChanges.js';
import { backendSessionsReset, finishValueLogging } from './monitoringUpdates.js';
import {
  buildDocument,
  chartedIndexes,
  deviceFromConnection,
  heldAssignments,
  registerConfigsFromRecord,
  sessionFromRecord,
  sessionRecord,
  sessionsWithLogs,
  withHistoryEntry,
  SESSION_SETTINGS,
} from '../lib/workspaceDocument.js';
import { addDevice, devices, selectedDevice } from './deviceStore.js';
import {
  addTrackedAddress,
  cleanupSessionLabels,
  cleanupSessionTrackedAddresses,
  clearRegisterSettings,
  currentMonitoringSessionId,
  isSessionLeaving,
  monitoringSessions,
  restoreRegisterConfigs,
  sessionAddressLabels,
  sessionRegisterConfigs,
  sessionTrackedAddresses,
} from './sessionStore.js';
import { chartData, registerData, sessionChartId } from './chartStore.js';
import {
  addingToWorkspace,
  backendLeavesEarlierWorkspace,
  changesAnswered,
  changesEnded,
  changeUnderWay,
  changesBegunSoFar,
  changeUnderWayText as text,
  leavingWorkspace,
  nextWorkspaceEpoch,
  replacedAdditionsEnded,
  storesKept,
  workspaceEpoch,
} from './workspaceEpoch.js';
import { chartVisibilityState, notifyWarning, sidebarWidth } from './uiStore.js';
import {
  assignSessionToLogger,
  createLogger,
  dataLoggers,
  isLoggerBeingCreated,
  loggerAssignments,
  loggerConfigs,
  loggingStats,
} from './loggerStore.js';

export const currentWorkspace = writable(null);
export const currentWorkspacePath = writable(null);
export const workspaceModified = writable(false);
export const workspaceHistory = writable([]);
export const autoSaveEnabled = writable(true);
export const autoSaveInProgress = writable(false);

export const AUTO_SAVE_DELAY_MS = 2000;

// ---- building the document ----

function documentParts() {
  return {
    devices: get(devices),
    chartData: get(chartData),
    dataLoggers: get(dataLoggers),
    loggerConfigs: get(loggerConfigs),
    loggerAssignments: get(loggerAssignments),
    sidebarWidth: get(sidebarWidth),
  };
}

const currentName = () => get(currentWorkspace)?.name;

export function getCurrentWorkspaceState() {
  const labels = get(sessionAddressLabels);
  const configs = get(sessionRegisterConfigs);
  const sessions = get(monitoringSessions)
    .filter((s) => s.session_id)
    .map((s) => sessionRecord(s, labels[s.session_id], undefined, configs[s.session_id]));
  return buildDocument({ name: currentName(), sessions, ...documentParts() });
}

/** The document as it stands at the call, with the traffic logs the back end then answers. */
export async function getCurrentWorkspaceStateWithLogs() {
  const parts = { name: currentName(), ...documentParts() };
  const frontSessions = get(monitoringSessions);
  const labels = get(sessionAddressLabels);
  const configs = get(sessionRegisterConfigs);
  let backendSessions = [];
  try {
    backendSessions = await getAllSessionsWithLogs();
  } catch (error) {
    console.error('Failed to fetch sessions with logs:', error);
  }
  return buildDocument({ ...parts, sessions: sessionsWithLogs(frontSessions, labels, backendSessions, configs) });
}

export function syncWorkspaceState() {
  const current = get(currentWorkspace);
  if (!current) return;
  currentWorkspace.set({ ...getCurrentWorkspaceState(), name: current.name });
}

// ---- what counts as a change ----
// Only what the document holds: latencies, monitoring updates, a
// subscription's first delivery and the writes of a load never count. What
// the user changes while a load waits for the back end counts as ever: it
// is owed a file from then on (auto-saved once the load has ended, or
// saved by `finishSaves` before another workspace comes).

const documentView = [
  [devices, (list) => list.flatMap((d) => [d.id, d.ip, d.port, d.name, d.formState])],
  [monitoringSessions, (list) => list.flatMap((s) => SESSION_SETTINGS.map((k) => s[k]))],
  [chartData, (map) => [map]],
  [sessionAddressLabels, (labels) => [JSON.stringify(labels)]],
  [sessionRegisterConfigs, (configs) => [JSON.stringify(configs)]],
  [sidebarWidth, (width) => [width]],
  [dataLoggers, (map) => [...map].flatMap(([id, entry]) => [id, entry.config])],
  [loggerConfigs, (map) => [...map].flat()],
  [loggerAssignments, (map) => [...map].flat()],
];

const sameList = (a, b) => a.length === b.length && a.every((x, i) => Object.is(x, b[i]));

// Above zero while a load or a clearing writes the stores: those writes are
// no user change. Each such write is made at once, never across a wait.
let quiet = 0;
let changeCount = 0;
let autoSaveArmed = false;
let autoSaveTimer = null;

function onDocumentChange() {
  changeCount += 1;
  markWorkspaceModified();
  if (!autoSaveArmed || !get(currentWorkspace)) return;
  syncWorkspaceState();
  if (get(currentWorkspacePath) && get(autoSaveEnabled)) scheduleAutoSave();
}

for (const [store, view] of documentView) {
  let last = null;
  store.subscribe((value) => {
    const next = view(value);
    const changed = last !== null && !sameList(last, next);
    last = next;
    if (changed && quiet === 0) onDocumentChange();
  });
}

// Makes the store writes of `write`, a load's or a clearing's own, with none counted as a change.
function quietly(write) {
  quiet += 1;
  try {
    return write();
  } finally {
    quiet -= 1;
  }
}

// ---- which workspace is the current one (see workspaceEpoch.js) ----

export { changesBegunSoFar, workspaceEpoch };

// The current workspace's load while it runs. For those waiting on it, it
// also ends when another workspace takes its place: the superseded load
// does nothing more, whatever back-end call it still waits for.
let loadUnderWay = null;
let endLoad = () => {};
// The change count when the load under way began, or when `finishSaves` last took up a change made since.
let loadChangesFrom = 0;
const changedWhileLoading = () => loadUnderWay !== null && changeCount !== loadChangesFrom;

/** Thrown by a save, an Open, a New or a Clear that waited too long for a load that holds a change. */
export class WorkspaceStillLoading extends Error {
  constructor() {
    super('The workspace is still loading; try again in a moment');
  }
}

/** Waits a while for the load under way; throws WorkspaceStillLoading past that. */
export async function loadedSoon() {
  if (!(await settlesWithin(workspaceLoaded()))) throw new WorkspaceStillLoading();
}

/** Settles once the current workspace is loaded, or replaced by one that is. */
export async function workspaceLoaded() {
  while (loadUnderWay) await loadUnderWay;
}

function replaceWorkspace(how) {
  endLoad();
  clearTimeout(autoSaveTimer);
  autoSaveTimer = null;
  autoSaveFailed = false;
  return nextWorkspaceEpoch(how);
}

// ---- saving and auto-save ----

// The current workspace's last auto-save failed: its change is in no file
// until a later save of it succeeds.
let autoSaveFailed = false;

// Never while a load runs: its end takes up a change made meanwhile.
function scheduleAutoSave() {
  if (loadUnderWay) return;
  clearTimeout(autoSaveTimer);
  autoSaveTimer = setTimeout(runAutoSave, AUTO_SAVE_DELAY_MS);
}

async function runAutoSave() {
  autoSaveTimer = null;
  if (!get(currentWorkspacePath) || !get(autoSaveEnabled)) return;
  // One auto-save at a time: a change due meanwhile waits for the next turn.
  if (get(autoSaveInProgress)) return scheduleAutoSave();
  const epoch = get(workspaceEpoch);
  autoSaveInProgress.set(true);
  try {
    await saveDocument();
  } catch (error) {
    console.error('Auto-save failed:', error);
    if (epoch === get(workspaceEpoch)) autoSaveFailed = true;
  } finally {
    autoSaveInProgress.set(false);
  }
}

// Switched on again while a change is unsaved: that change gets its auto-save.
autoSaveEnabled.subscribe((on) => {
  if (on && autoSaveArmed && get(workspaceModified) && get(currentWorkspacePath)) scheduleAutoSave();
});

// Writes of one thing go to the back end one after the other: the back end
// may carry out two at once in either order, and answer them in the other.
function oneAtATime() {
  let last = Promise.resolve();
  return (write) => {
    const written = last.then(write);
    last = written.catch(() => {});
    return written;
  };
}
// Files are written one save after the other, so a later save never lands
// under an earlier one.
const fileWrite = oneAtATime();
// Saves being written (an auto-save waits for a load under way before it
// counts), and those the user asked for, from the ask on (`savingWorkspace`).
const savesUnderWay = new Set();

// A save asked while a load runs writes the loaded workspace, or throws
// WorkspaceStillLoading when the load does not end within a while.
async function saveDocument(moveTo = null) {
  await loadedSoon();
  return underWay(savesUnderWay, writeDocument(moveTo));
}

// Saves the document as it stands now, with the traffic logs. Save As passes `moveTo`, the file the workspace
// moves to once saved there; every other save writes into the file the
// workspace has when it is written (so after a Save As before it, the new
// one), and never moves it. A workspace replaced meanwhile keeps its own
// file and changes nothing current. The mark clears unless something
// changed while the save ran.
async function writeDocument(moveTo) {
  changed(WORKSPACE_FILE);
  const epoch = get(workspaceEpoch);
  const ownFile = get(currentWorkspacePath);
  const changesBefore = changeCount;
  const building = getCurrentWorkspaceStateWithLogs();
  const written = fileWrite(async () => {
    const document = await building;
    const filePath = moveTo ?? (epoch === get(workspaceEpoch) ? get(currentWorkspacePath) : ownFile);
    return { document, filePath, answer: await saveWorkspaceFile(document, filePath) };
  });
  const { document, filePath, answer } = await written;
  const current = epoch === get(workspaceEpoch);
  if (current) {
    currentWorkspace.set(document);
    if (moveTo) currentWorkspacePath.set(moveTo);
    autoSaveFailed = false;
    if (changeCount === changesBefore) markWorkspaceSaved();
  }
  return { answer, document, filePath, current };
}

/** A save of the current workspace failed while another workspace waited to take its place. */
export class UnsavedWorkspaceError extends Error {
  constructor(cause) {
    super('Failed to save workspace: ' + String(cause));
    this.cause = cause;
  }
}

/**
 * Called before another workspace takes this one's place (which supersedes
 * a load under way, so that is not waited for): waits for every save
 * being written, and saves now a change
 * auto-save still owes a file (waiting for its timer, its auto-save
 * failed, or made while the workspace loads), into the workspace's own
 * file; such a change is dropped when `reopening` is that file, opened
 * again as it is. Throws `UnsavedWorkspaceError` when one of those saves
 * fails, or `WorkspaceStillLoading` when the workspace that change was made
 * in does not end loading within a while: the change is in no file, so this
 * workspace stays; asked again, the other one comes.
 */
export async function finishSaves({ reopening = null } = {}) {
  for (;;) {
    if (savesUnderWay.size > 0) {
      const failed = (await Promise.allSettled([...savesUnderWay])).find((outcome) => outcome.status === 'rejected');
      if (failed) {
        autoSaveFailed = false; // shown now: asked again, the other workspace comes
        const { reason } = failed;
        throw reason instanceof UnsavedWorkspaceError || reason instanceof WorkspaceStillLoading ? reason : new UnsavedWorkspaceError(reason);
      }
    } else if (autoSaveTimer !== null || autoSaveFailed || changedWhileLoading()) {
      clearTimeout(autoSaveTimer);
      autoSaveTimer = null;
      autoSaveFailed = false;
      loadChangesFrom = changeCount;
      // Without a file nothing is owed one, as auto-save has none to write.
      const path = get(currentWorkspacePath);
      if (!path || path === reopening || !get(autoSaveEnabled)) continue;
      // A change made while the workspace loads is saved once it is loaded;
      // under way from now on, so another workspace asked meanwhile waits for it.
      await underWay(savesUnderWay, (async () => {
        await loadedSoon();
        clearTimeout(autoSaveTimer); // the load's end asked for the same save
        autoSaveTimer = null;
        return writeDocument(null).catch((error) => {
          throw new UnsavedWorkspaceError(error);
        });
      })());
    } else {
      return;
    }
  }
}

export function initializeAutoSave() {
  autoSaveArmed = true;
}

export function cleanupAutoSave() {
  clearTimeout(autoSaveTimer);
  autoSaveTimer = null;
  autoSaveArmed = false;
}

export const markWorkspaceModified = () => workspaceModified.set(true);
export const markWorkspaceSaved = () => workspaceModified.set(false);

// Each save begins a change of the file: what it writes is in it.
const WORKSPACE_FILE = 'workspace-file';

/**
 * For a change made now whose back-end write answers later: answers the
 * function that marks the workspace modified then, unless a save begun
 * since has already written the change.
 */
export function markModifiedLater() {
  const unsaved = unchangedSince(WORKSPACE_FILE);
  return () => {
    if (unsaved()) markWorkspaceModified();
  };
}

const AUTO_SAVE = 'auto-save';
const autoSaveWrite = oneAtATime();
// The back end's setting as it last told it or accepted it (on at its start).
let backendAutoSave = true;
export const toggleAutoSave = () => {
  changed(AUTO_SAVE);
  autoSaveEnabled.update((on) => !on);
};
/** Shows the back end's auto-save setting, unless the switch was flipped since `unchanged` was noted. */
export async function readBackendAutoSave(unchanged = unchangedSince(AUTO_SAVE)) {
  try {
    const enabled = await isAutoSaveEnabled();
    if (unchanged()) autoSaveEnabled.set((backendAutoSave = enabled));
  } catch (error) {
    console.error('Failed to get auto-save status:', error);
  }
}
/**
 * Tells the back end the switch's value `enabled`, after the flips before
 * it; throws its refusal. While a later flip is unanswered, its answer
 * decides what the switch shows; the last one answered shows what the back
 * end holds, read again after a refusal (a read dropped for the flips may
 * have been the only one).
 */
export async function writeBackendAutoSave(enabled) {
  try {
    await changing(AUTO_SAVE, () => autoSaveWrite(() => setBackendAutoSave(enabled)));
    backendAutoSave = enabled;
  } catch (error) {
    if (!onItsWay(AUTO_SAVE)) {
      autoSaveEnabled.set(backendAutoSave);
      await readBackendAutoSave();
    }
    throw error;
  }
  if (!onItsWay(AUTO_SAVE)) autoSaveEnabled.set(backendAutoSave);
}
export const setAutoSaveEnabled = (enabled) => {
  changed(AUTO_SAVE);
  autoSaveEnabled.set(enabled);
};

// ---- the startup workspace setting ----
// Written one after the other, so a later choice reaches the back end last.

const STARTUP_WORKSPACE = 'startup-workspace';
const startupWrite = oneAtATime();
const writeStartupWorkspace = (path) => startupWrite(() => setStartupWorkspacePath(path));

/** The user's choice of startup workspace, written to the back end. */
export function chooseStartupWorkspace(path) {
  changed(STARTUP_WORKSPACE);
  return writeStartupWorkspace(path);
}

/**
 * Noted as a Clear begins: answers the function that tells the back end no
 * startup workspace is set, which sends nothing once the user chose one since.
 */
export function noStartupWorkspaceLater() {
  const unchanged = unchangedSince(STARTUP_WORKSPACE);
  return async () => {
    if (unchanged()) await writeStartupWorkspace(null);
  };
}

/**
 * Saves the workspace, with its sessions' traffic logs, to `filePath`, its
 * file from then on; without one, to the file it has. Answers the file written.
 */
export async function saveWorkspaceToPath(filePath = null) {
  const { document, current, filePath: written } = await saveDocument(filePath);
  addToWorkspaceHistory(document.name, written);
  if (current) initializeAutoSave();
  return written;
}

/**
 * Runs `save`, a save the user asked for (its file dialog included): under
 * way from the ask, so a workspace asked for meanwhile comes after it, and
 * the file chosen gets the workspace the user saw. Answers what `save` answers.
 */
export const savingWorkspace = (save) => underWay(savesUnderWay, save());

/** A save is under way: one the user asked for (its file dialog included), or an auto-save being written. */
export const saveUnderWay = () => savesUnderWay.size > 0;

/** Settles once no save is under way, one begun meanwhile included. How each ended is its own caller's to tell. */
export async function savesEnded() {
  while (savesUnderWay.size > 0) await Promise.allSettled([...savesUnderWay]);
}

/** A save, or a call changing the back end, is under way (see `savesAndChangesEnded`). */
export const saveOrChangeUnderWay = () => saveUnderWay() || changeUnderWay();

/**
 * Settles once no save and no call changing the back end is under way,
 * those begun meanwhile included: what is unsaved is known then, as a
 * change's answer writes the stores. A save is waited for however long it
 * takes; the changes for WAIT_AT_MOST_MS at most from the first wait for
 * them, so that one the back end never answers holds nothing for ever.
 * Answers false when it stopped waiting for a change still under way.
 */
export async function savesAndChangesEnded() {
  let changesUntil = null;
  for (;;) {
    if (saveUnderWay()) {
      await savesEnded();
    } else if (!changeUnderWay()) {
      return true;
    } else {
      changesUntil ??= Date.now() + WAIT_AT_MOST_MS;
      const left = changesUntil - Date.now();
      if (left <= 0) {
        console.warn('A change sent to the back end has not answered: it is taken as unsaved');
        return false;
      }
      await changesAnswered(left);
    }
  }
}

/**
 * A new workspace in the place of the current one that keeps the stores as
 * they are (its sessions go on running); it has no file yet.
 */
export function adoptWorkspace(document) {
  replaceWorkspace({ keepsStores: true });
  currentWorkspace.set(document);
  currentWorkspacePath.set(null);
  markWorkspaceModified();
  initializeAutoSave();
  syncWorkspaceState();
}

// ---- the recent list ----

export function addToWorkspaceHistory(name, filePath) {
  workspaceHistory.update((history) => withHistoryEntry(history, name, filePath));
}

export function removeFromWorkspaceHistory(filePath) {
  workspaceHistory.update((history) => history.filter((h) => h.filePath !== filePath));
}

export const clearWorkspaceHistory = () => workspaceHistory.set([]);

// ---- loading and clearing ----

// The earlier workspace's loggers (`earlier`, taken as the load or clear
// began, and any other the back end lists) leave the back end with it, so
// they never come back into the next document through the logger list. A
// logger the user made since is the next workspace's, and stays. The values
// the page took for them are logged first (within a few seconds: `logged`,
// the finish of the value logging); what could not be is said.
async function removeEarlierLoggers(earlier, logged = finishValueLogging()) {
  const left = await logged;
  if (left.count > 0) notifyWarning(unloggedText(left), 'Logging Incomplete');
  let ids = earlier;
  try {
    ids = [...new Set([...ids, ...(await listDataLoggers())])];
  } catch (error) {
    console.error('Failed to list loggers of the earlier workspace:', error);
  }
  const made = get(dataLoggers);
  for (const id of ids.filter((id) => !made.has(id) && !isLoggerBeingCreated(id))) {
    try {
      await leavingWorkspace(() => removeDataLogger(id), text.loggerRemoving(id));
    } catch (error) {
      console.error('Failed to remove logger ' + id + ':', error);
    }
  }
}

// The earlier sessions' chart points, charted registers, chart panels and
// pop-out windows go with them.
function resetDocumentStores() {
  closeChartWindows();
  devices.set([]);
  monitoringSessions.set([]);
  chartData.set({});
  registerData.set({});
  sessionTrackedAddresses.set({});
  chartVisibilityState.set({});
  dataLoggers.set(new Map());
  loggerConfigs.set(new Map());
  loggerAssignments.set(new Map());
  loggingStats.set([]);
}

/**
 * Puts a workspace document into the stores and the back end. Every way of
 * opening a file comes here: its sessions get exactly the labels, formats
 * and scaling the file holds, here and in the back end, whatever a session
 * of the same id had before. A new workspace made from the current one
 * passes `keepRegisterSettings`. Another workspace put in its place
 * meanwhile supersedes the load: it stops at its next step, and what the
 * back end creates for it after that is removed again. A change still
 * waiting for its auto-save is dropped: callers that keep it finish the
 * saves first (`finishSaves`). A change the user makes during the load is
 * the loaded workspace's: marked, and auto-saved once loaded. A save asked
 * during the load saves the workspace once loaded.
 */
export function loadWorkspace(document, filePath = null, { keepRegisterSettings = false } = {}) {
  const epoch = replaceWorkspace();
  const superseded = () => epoch !== get(workspaceEpoch);
  // The load's own store writes, each made at once while it is the current
  // workspace's: a user's change made meanwhile still counts.
  const write = (change) => {
    if (!superseded()) quietly(change);
  };
  const changesBefore = changeCount;
  loadChangesFrom = changeCount;
  const inPlace = backendLeavesEarlierWorkspace();
  const storesStillLoaded = storesKept();
  const load = (async () => {
    // What leaves as the earlier workspace's is fixed now: what the user
    // makes while this load runs is the loaded workspace's.
    const earlierLoggers = [...get(dataLoggers).keys()];
    // Sessions of the earlier workspace stop polling: nothing would show them.
    const earlierSessions = get(monitoringSessions).map((s) => s.session_id);
    // One whose removal is on its way is not asked again: the wait below covers it.
    const toRemove = earlierSessions.filter((id) => !isSessionLeaving(id));
    const restorable = Array.isArray(document.sessions)
      ? document.sessions.filter((r) => r && r.session_id && r.ip)
      : [];
    // Started before anything else is awaited, so that a view of the earlier
    // workspace, closing now, can write no more settings. The back end's
    // settings go once the values taken so far are logged: they were taken
    // under them. One finish serves that and the loggers' removal, so that
    // what it gives up is said.
    const logged = finishValueLogging();
    const cleared = keepRegisterSettings
      ? Promise.resolve()
      : clearRegisterSettings([...earlierSessions, ...restorable.map((r) => r.session_id)], logged);
    write(() => {
      currentWorkspace.set(document);
      currentWorkspacePath.set(filePath);
      markWorkspaceSaved();
      resetDocumentStores();
      if (!keepRegisterSettings) {
        sessionAddressLabels.set({});
        sessionRegisterConfigs.set({});
      }
      // At once: a width the user sets while the sessions come back is theirs.
      const width = document.layout?.sidebar_width;
      if (Number.isFinite(width)) sidebarWidth.set(Math.min(600, Math.max(240, width)));
    });
    await Promise.all(
      toRemove.map((id) =>
        leavingWorkspace(() => removeBackendSession(id), text.sessionRemoving(id)).catch((error) =>
          console.error('Failed to remove session ' + id + ' from backend:', error),
        ),
      ),
    );
    // A replaced workspace may still add (and so undo) a session or logger
    // of an id the file holds: its undo comes before this load adds its own.
    await changesEnded();
    await replacedAdditionsEnded();
    await removeEarlierLoggers(earlierLoggers, logged);
    await cleared;
    if (superseded()) return;
    inPlace();

    // What the file holds is written before any of its sessions shows:
    // later steps only add, so a change the user makes meanwhile stays.
    write(() => {
      for (const chart of document.charts ?? []) {
        chartData.update((map) => ({ ...map, [chart.id]: chart.series ?? [] }));
      }
      for (const connection of document.connections ?? []) {
        console.log('[Workspace] Loading connection:', connection.id, 'formState:', connection.formState);
        const device = deviceFromConnection(connection);
        console.log('[Workspace] Device to add:', device);
        addDevice(device);
      }
    });

    if (Array.isArray(document.sessions)) {
      // Recreated only after the start-up reset of the back end has answered.
      await backendSessionsReset();
      await Promise.all(
        restorable.map(async (record) => {
          try {
            // Created once the load was superseded, it leaves the back end again.
            await addingToWorkspace(
              () => createInactiveSession(record, record.saved_logs ?? []),
              () => removeBackendSession(record.session_id),
              text.sessionCreating(record.session_id),
              storesStillLoaded,
            );
          } catch (error) {
            if (!superseded()) console.error('Failed to create inactive session ' + record.session_id + ':', error);
            return;
          }
          // A kept session without settings in the record keeps what it has.
          if (!superseded() && (!keepRegisterSettings || record.register_configs)) {
            const configs = registerConfigsFromRecord(record.register_configs);
            await restoreRegisterConfigs(record.session_id, configs, write);
          }
          write(() => {
            monitoringSessions.update((list) => [...list, sessionFromRecord(record)]);
            const labels = record.address_labels;
            if (labels && Object.keys(labels).length > 0) {
              sessionAddressLabels.update((map) => ({ ...map, [record.session_id]: labels }));
            } else if (!keepRegisterSettings) {
              cleanupSessionLabels(record.session_id);
            }
          });
        }),
      );
    }
    if (superseded()) return;

    write(() => {
      // A restored session's registers on its chart are marked as charted.
      for (const session of get(monitoringSessions)) {
        cleanupSessionTrackedAddresses(session.session_id);
        for (const index of chartedIndexes(session, get(chartData)[sessionChartId(session.session_id)])) {
          addTrackedAddress(session.session_id, index);
        }
      }
    });

    if (Array.isArray(document.loggers)) {
      for (const logger of document.loggers) {
        if (superseded()) return;
        try {
          await createLogger(logger.id, logger.config, write);
        } catch (error) {
          if (!superseded()) console.error('Failed to create logger ' + logger.id + ':', error);
        }
      }
    }

    // Only of the sessions restored: an assignment of another names nothing.
    const assignments = heldAssignments(Object.entries(document.logger_assignments ?? {}), get(monitoringSessions));
    for (const [sessionId, loggerId] of Object.entries(assignments)) {
      if (superseded()) return;
      try {
        await assignSessionToLogger(sessionId, loggerId, write);
      } catch (error) {
        if (!superseded()) console.error('Failed to assign session ' + sessionId + ' to logger ' + loggerId + ':', error);
      }
    }
    if (superseded()) return;

    write(() => {
      if (filePath) addToWorkspaceHistory(document.name, filePath);
      initializeAutoSave();
      syncWorkspaceState();
      markWorkspaceSaved();
    });
    end();
    // What the user changed while it loaded is unsaved: marked, and auto-saved from now on.
    if (changeCount !== changesBefore) onDocumentChange();
  })();
  loadUnderWay = new Promise((resolve) => {
    endLoad = () => {
      endLoad = () => {};
      loadUnderWay = null;
      resolve();
    };
  });
  const end = () => !superseded() && endLoad();
  load.then(end, end);
  return load;
}

export function clearWorkspace() {
  replaceWorkspace();
  const inPlace = backendLeavesEarlierWorkspace();
  // What leaves is fixed now, and the stores empty at once: what the user
  // makes while the back end empties is the cleared workspace's.
  const earlierLoggers = [...get(dataLoggers).keys()];
  const hadSessions = get(monitoringSessions).length > 0;
  cleanupAutoSave();
  quietly(() => {
    currentWorkspace.set(null);
    currentWorkspacePath.set(null);
    markWorkspaceSaved();
    resetDocumentStores();
    selectedDevice.set(null);
    currentMonitoringSessionId.set(null);
    sessionAddressLabels.set({});
    sessionRegisterConfigs.set({});
  });
  return (async () => {
    if (hadSessions) {
      try {
        await leavingWorkspace(killMonitoring, text.sessionsStopping());
      } catch (error) {
        console.error('Failed to kill monitoring sessions:', error);
      }
    }
    await removeEarlierLoggers(earlierLoggers);
    inPlace();
  })();
}

// ---- start-up ----

// Settles once the start-up sequence has run, with the startup document (null
// when none was opened): the workspace menu answers shortcuts from then on.
let finishStartup;
export const workspaceStartupDone = new Promise((resolve) => (finishStartup = resolve));

/**
 * Opens the startup workspace (with its file, so it saves like any opened
 * one), unless the user changed anything or put a workspace in place while
 * it was read: what they did meanwhile stays. Reads the auto-save setting
 * and listens to the back end's auto-save requests.
 * `onLoaded` hears of a startup workspace as its load starts. Returns the
 * function that stops listening.
 */
export async function runWorkspaceStartup(onLoaded = () => {}) {
  // The switch flipped while the start-up runs is newer than the setting it reads.
  const autoSaveUnchanged = unchangedSince(AUTO_SAVE);
  let opened = null;
  const epoch = get(workspaceEpoch);
  const changesBefore = changeCount;
  try {
    const document = await loadStartupWorkspace();
    const filePath = document ? await getStartupWorkspace().catch(() => null) : null;
    if (document && epoch === get(workspaceEpoch) && changeCount === changesBefore) {
      loadWorkspace(document, filePath ?? null);
      onLoaded({ workspace: document, isStartup: true });
      opened = document;
    }
  } catch (error) {
    console.error('Failed to load startup workspace:', error);
  }
  await readBackendAutoSave(autoSaveUnchanged);
  finishStartup(opened);
  // The back end's own timer asks for a save; ours already saves 2 s after each change, so it is only noted.
  return listen(AUTO_SAVE_REQUESTED, () => {
    if (get(currentWorkspace) && get(autoSaveEnabled)) console.log('Backend auto-save requested (legacy)');
  });
}
