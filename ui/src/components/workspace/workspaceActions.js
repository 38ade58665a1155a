// What the workspace menu does for the user: file dialogs, the back end's
// workspace commands and the workspace store. Each action answers what the
// menu announces (or null when the user cancelled) and throws the back end's
// error text unchanged; the menu turns it into its error box.
import { get } from 'svelte/store';
import { dialog } from '../../lib/bridge.js';
import {
  createNewWorkspace,
  loadWorkspaceFile,
} from '../../lib/backendApi.js';
import { WORKSPACE_FILE_FILTERS } from '../app/closeFlow.js';
import { settlesWithin, WAIT_AT_MOST_MS } from '../../lib/underWay.js';
import { connectionRecord } from '../../lib/workspaceDocument.js';
import {
  addToWorkspaceHistory,
  adoptWorkspace,
  autoSaveEnabled,
  chooseStartupWorkspace,
  clearWorkspace,
  currentWorkspace,
  currentWorkspacePath,
  devices,
  finishSaves,
  loadedSoon,
  loadWorkspace,
  markWorkspaceModified,
  monitoringSessions,
  noStartupWorkspaceLater,
  removeFromWorkspaceHistory,
  saveWorkspaceToPath,
  savingWorkspace,
  toggleAutoSave,
  workspaceEpoch,
  writeBackendAutoSave,
} from '../../stores';
import { isSessionGone } from '../../stores/sessionStore.js';
import { askingForWorkspace, changesBeforeAnswered, changesUnanswered } from '../../stores/workspaceEpoch.js';
import { proposedCopyName, proposedFileName } from './workspaceText.js';

// A dialog that fails counts as cancelled.
async function chooseFile(kind, options) {
  try {
    return (await dialog[kind]({ ...options, filters: WORKSPACE_FILE_FILTERS })) ?? null;
  } catch (error) {
    console.error('File dialog error:', error);
    return null;
  }
}

// Save and Save As write the same document: with the sessions' traffic
// logs. Without a path it goes to the workspace's own file.
async function saveTo(path) {
  const name = get(currentWorkspace)?.name;
  return { name, path: await saveWorkspaceToPath(path) };
}

/** Save to the current file, or to one the user picks. Null when cancelled. */
export const saveWorkspace = () =>
  savingWorkspace(async () => {
    if (get(currentWorkspacePath)) return { ...(await saveTo(null)), fastSave: false };
    const path = await chooseFile('save', { title: 'Save Workspace', defaultPath: proposedFileName(get(currentWorkspace)?.name) });
    return path ? { ...(await saveTo(path)), fastSave: false } : null;
  });

export const saveWorkspaceAs = () =>
  savingWorkspace(async () => {
    const path = await chooseFile('save', {
      title: 'Save Workspace As',
      defaultPath: proposedCopyName(get(currentWorkspace)?.name),
    });
    return path ? saveTo(path) : null;
  });

// Asks the back end what the next workspace needs (`prepare`) once every
// save of the current one has ended, then waits for the calls changing the
// back end (see changesBeforeAnswered) unless `waits()` says the next
// workspace keeps the stores, and ends again what began meanwhile (a change
// made while a file is read is saved too, and a call begun while that save
// is written is waited for in turn): the next workspace comes right after.
// A load under way is not waited for: the next workspace supersedes it.
// Every Open, New and Clear goes through here, as the user's ask for
// another workspace: one the user asked for after it wins (see
// askingForWorkspace).
const beforeReplacing = (prepare, { waits = () => true, ...options } = {}) =>
  askingForWorkspace(async () => {
    await finishSaves(options);
    const answer = await prepare();
    for (;;) {
      if (waits()) await changesBeforeAnswered();
      await finishSaves(options);
      if (!waits() || !changesUnanswered()) return answer;
    }
  });

// The file is read as saved. Opening the current file again goes back to
// what it holds: its pending change is dropped, not saved. The load goes on
// after the answer: sessions and loggers are recreated while the menu
// already shows the workspace.
async function openPath(filePath, readFile = loadWorkspaceFile) {
  const workspace = await beforeReplacing(() => readFile(filePath), { reopening: filePath });
  loadWorkspace(workspace, filePath);
  addToWorkspaceHistory(workspace.name, filePath);
  return { workspace, path: filePath };
}

export async function openWorkspace() {
  const path = await chooseFile('open', { title: 'Load Workspace', multiple: false, directory: false });
  return path ? openPath(path) : null;
}

// A listed file that cannot be read leaves the recent list.
async function readListedFile(filePath) {
  try {
    return await loadWorkspaceFile(filePath);
  } catch (error) {
    console.error('Failed to load recent workspace:', error);
    removeFromWorkspaceHistory(filePath);
    throw error;
  }
}

/** Opens a recent or available entry. */
export const openListedWorkspace = (filePath) => openPath(filePath, readListedFile);

const sessionSnapshot = (s) => ({
  session_id: s.session_id,
  ip: s.ip,
  port: s.port,
  device_id: s.device_id,
  reg_type: s.reg_type,
  start_address: s.start_address,
  count: s.count,
  interval_ms: s.interval_ms,
  address_offset: s.address_offset ?? 0,
});

/**
 * A new workspace named `name`. With `keepSettings` it keeps the devices
 * and sessions (of a workspace still loading, once loaded; a load that does
 * not end within a while throws WorkspaceStillLoading); running
 * sessions go on running, so then nothing is reloaded. The sessions'
 * labels stay either way.
 */
export async function createWorkspace(name, keepSettings) {
  // A session whose removal is on its way stays removed.
  const keptSessions = () => (keepSettings ? get(monitoringSessions).filter((s) => !isSessionGone(s.session_id)) : []);
  const keepsStores = () => keptSessions().some((s) => !s.isDisconnected);
  const ask = async () => {
    if (keepSettings) await loadedSoon();
    return createNewWorkspace(name);
  };
  const workspace = await beforeReplacing(ask, { waits: () => !keepsStores() });
  const keptDevices = keepSettings ? get(devices).map(({ id, ip, port, name, formState }) => ({ id, ip, port, name, formState })) : [];
  const kept = keptSessions();
  if (keptDevices.length > 0) workspace.connections = keptDevices.map(connectionRecord);
  if (kept.length > 0) workspace.sessions = kept.map(sessionSnapshot);

  if (keepsStores()) {
    // The stores, and what the back end holds, stay as they are: a change
    // answered later lands in them.
    adoptWorkspace(workspace);
  } else {
    // A new workspace has unsaved changes from its first moment, also once
    // its load has finished (unless another workspace came meanwhile).
    const loading = loadWorkspace(workspace, null, { keepRegisterSettings: true });
    const epoch = get(workspaceEpoch);
    loading.then(() => {
      if (epoch === get(workspaceEpoch)) markWorkspaceModified();
    });
    markWorkspaceModified();
  }
  return { workspace };
}

/**
 * Clears the workspace once its saves have ended (a change still owed a
 * file is saved first, as before an open); the next start opens none, once
 * the back end has taken that (see below).
 */
export async function clearCurrentWorkspace() {
  // A startup workspace the user chooses meanwhile stands.
  const noStartupWorkspace = noStartupWorkspaceLater();
  await beforeReplacing(() => undefined);
  // Told only once the Clear is no longer refused: a refused one leaves the next start as it was.
  const cleared = clearWorkspace();
  // It goes after a startup choice still on its way: waited for at most
  // WAIT_AT_MOST_MS, so a choice never answered does not keep the menu busy.
  const told = noStartupWorkspace().catch((error) => console.error('Failed to clear startup workspace:', error));
  if (!(await settlesWithin(told))) {
    console.error(`The startup workspace is not cleared yet: no answer within ${WAIT_AT_MOST_MS / 1000} s ` +
      '(startup changes go to the back end one after the other)');
  }
  await cleared;
}

/** Flips auto-save here and in the back end (see writeBackendAutoSave for a refusal). */
export async function switchAutoSave() {
  toggleAutoSave();
  const enabled = get(autoSaveEnabled);
  await writeBackendAutoSave(enabled);
  return { enabled };
}

export async function setStartupWorkspace() {
  const path = get(currentWorkspacePath);
  await chooseStartupWorkspace(path);
  return { path };
}

export { listWorkspaces } from '../../lib/backendApi.js';
