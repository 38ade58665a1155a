// What the workspace menu does for the user: file dialogs, the back end's
// workspace commands and the workspace store. Each action answers what the
// menu announces (or null when the user cancelled) and throws the back end's
// error text unchanged; the menu turns it into its error box.
import { get } from 'svelte/store';
import { dialog } from '../../lib/bridge.js';
import {
  createNewWorkspace,
  loadWorkspaceFile,
  setBackendAutoSave,
  setStartupWorkspacePath,
} from '../../lib/backendApi.js';
import { WORKSPACE_FILE_FILTERS } from '../app/closeFlow.js';
import { connectionRecord } from '../../lib/workspaceDocument.js';
import {
  addToWorkspaceHistory,
  adoptWorkspace,
  autoSaveEnabled,
  clearWorkspace,
  currentWorkspace,
  currentWorkspacePath,
  devices,
  finishSaves,
  loadedSoon,
  loadWorkspace,
  markWorkspaceModified,
  monitoringSessions,
  removeFromWorkspaceHistory,
  saveWorkspaceToPath,
  toggleAutoSave,
  workspaceEpoch,
} from '../../stores';
import { isSessionGone } from '../../stores/sessionStore.js';
import { changesEnded, changeStillUnanswered, holdWorkspaceCalls } from '../../stores/workspaceEpoch.js';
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
export async function saveWorkspace() {
  if (get(currentWorkspacePath)) return { ...(await saveTo(null)), fastSave: false };
  const path = await chooseFile('save', { title: 'Save Workspace', defaultPath: proposedFileName(get(currentWorkspace)?.name) });
  return path ? { ...(await saveTo(path)), fastSave: false } : null;
}

export async function saveWorkspaceAs() {
  const path = await chooseFile('save', {
    title: 'Save Workspace As',
    defaultPath: proposedCopyName(get(currentWorkspace)?.name),
  });
  return path ? saveTo(path) : null;
}

// Asks the back end what the next workspace needs (`prepare`, given the
// `wait` for the current workspace's calls) once every save of the current
// one has ended, ends again what began meanwhile (a change made while a
// file is read is saved too), and then puts the next workspace in place
// with `replace`: nothing of the current one is under way by then. A load
// under way is not waited for: the next workspace supersedes it.
async function replacing(prepare, replace, options) {
  let release = () => {};
  // Waits a while for every call of the current workspace that changes the
  // back end, holding back each one not yet sent until the next workspace
  // came or was refused (see holdWorkspaceCalls); one still unanswered then
  // refuses the next workspace (answered later, it would act on that one's
  // thing of the same id), before anything is replaced.
  const wait = async () => {
    const earlier = release;
    release = holdWorkspaceCalls();
    earlier();
    if (!changeStillUnanswered() || (await changesEnded())) return;
    const refusal = changeStillUnanswered();
    if (refusal) throw refusal;
  };
  try {
    await finishSaves(options);
    const answer = await prepare(wait);
    await finishSaves(options);
    return await replace(answer, wait);
  } finally {
    release();
  }
}

// The file is read as saved. Opening the current file again goes back to
// what it holds: its pending change is dropped, not saved. The load goes on
// after the answer: sessions and loggers are recreated while the menu
// already shows the workspace.
async function openPath(filePath, readFile = loadWorkspaceFile) {
  return replacing(
    async (wait) => {
      const workspace = await readFile(filePath);
      await wait();
      return workspace;
    },
    async (workspace, wait) => {
      // A call sent meanwhile (a superseded load's removal) is waited for too.
      if (changeStillUnanswered()) await wait();
      loadWorkspace(workspace, filePath);
      addToWorkspaceHistory(workspace.name, filePath);
      return { workspace, path: filePath };
    },
    { reopening: filePath },
  );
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
  if (keepSettings) await loadedSoon();
  // A session whose removal is on its way stays removed.
  const keptSessions = () => (keepSettings ? get(monitoringSessions).filter((s) => !isSessionGone(s.session_id)) : []);
  const keepsStores = () => keptSessions().some((s) => !s.isDisconnected);
  return replacing(
    async (wait) => {
      const made = await createNewWorkspace(name);
      if (!keepsStores()) await wait();
      return made;
    },
    async (workspace) => {
      const keptDevices = keepSettings ? get(devices).map(({ id, ip, port, name, formState }) => ({ id, ip, port, name, formState })) : [];
      const kept = keptSessions();
      if (keptDevices.length > 0) workspace.connections = keptDevices.map(connectionRecord);
      if (kept.length > 0) workspace.sessions = kept.map(sessionSnapshot);

      if (keepsStores()) {
        // The stores, and what the back end holds, stay as they are: a change
        // answered later lands in them.
        adoptWorkspace(workspace);
        return { workspace };
      }
      if (changeStillUnanswered()) await wait();
      // A new workspace has unsaved changes from its first moment, also once
      // its load has finished (unless another workspace came meanwhile).
      const loading = loadWorkspace(workspace, null, { keepRegisterSettings: true });
      const epoch = get(workspaceEpoch);
      loading.then(() => {
        if (epoch === get(workspaceEpoch)) markWorkspaceModified();
      });
      markWorkspaceModified();
      return { workspace };
    },
  );
}

/**
 * Clears the workspace once its saves have ended (a change still owed a
 * file is saved first, as before an open); the next start opens none.
 */
export async function clearCurrentWorkspace() {
  const clearing = await replacing(
    async (wait) => {
      await wait();
      await setStartupWorkspacePath(null).catch((error) => console.error('Failed to clear startup workspace:', error));
    },
    // Replaced at once; the back end empties after the hold has ended.
    async (_, wait) => {
      if (changeStillUnanswered()) await wait();
      return { emptied: clearWorkspace() };
    },
  );
  await clearing.emptied;
}

/** Flips auto-save here and in the back end; a refusal flips it back. */
export async function switchAutoSave() {
  toggleAutoSave();
  const enabled = get(autoSaveEnabled);
  try {
    await setBackendAutoSave(enabled);
  } catch (error) {
    toggleAutoSave();
    throw error;
  }
  return { enabled };
}

export async function setStartupWorkspace() {
  const path = get(currentWorkspacePath);
  await setStartupWorkspacePath(path);
  return { path };
}

export { listWorkspaces } from '../../lib/backendApi.js';
