// The main window's close flow. The back end cancels every close of the
// main window and sends "app-close-requested"; the page asks about unsaved
// changes, saves when asked to and ends the program with close_app.
import { get, writable } from 'svelte/store';
import { dialog } from '../../lib/bridge.js';
import { exitApp } from '../../lib/backendApi.js';
import { unloggedText } from '../../lib/valueLogging.js';
import { FINISH_LOGGING_MS, finishValueLogging, keepLoggingValues, valuesOwedToLoggers } from '../../stores/monitoringUpdates.js';
import {
  changesBegunSoFar,
  currentWorkspacePath,
  saveOrChangeUnderWay,
  savesAndChangesEnded,
  saveUnderWay,
  saveWorkspaceToPath,
  savingWorkspace,
  workspaceModified,
  WorkspaceStillLoading,
} from '../../stores';

export const WORKSPACE_FILE_FILTERS = [{ name: 'Workspace Files', extensions: ['json'] }];

// The unsaved-changes dialog is shown.
export const unsavedDialogOpen = writable(false);
// Why the last Save and Close could not save, shown in that dialog until it
// is answered; null when it did not fail.
export const closeSaveFailure = writable(null);

// The program's end, once a close has been answered; null before.
let closing = null;
// A Save and Close under way, until it has closed, failed or its file dialog was cancelled.
let savingToClose = null;
// A close waiting for the saves and changes under way to end (see afterSavesAndChanges).
let waitingToClose = null;

const sayUnlogged = async (left) => {
  if (left.count === 0) return;
  const text = unloggedText(left);
  console.error(text);
  await dialog.message(text, { title: 'Logging Incomplete', kind: 'warning' }).catch(() => {});
};

// A close_app that fails leaves the program running: a later close is a new
// one, and the values taken from now on are logged again (those shown while
// the program was ending are said).
const exit = () =>
  exitApp().catch((error) => {
    console.error('close_app failed:', error);
    closing = null;
    return sayUnlogged(keepLoggingValues());
  });

// The program ends inside close_app: its answer may never come. The values
// the page has taken for its data loggers are logged first (within a few
// seconds); what could not be is said before the program ends. Once the
// program is closing, a further close is that same one. `discarding` is a
// close the user asked to lose the unsaved changes.
export function closeApp({ discarding = false } = {}) {
  closing ??= valuesOwedToLoggers() ? logOwedValuesThenExit(discarding) : exit();
  return closing;
}

// The window takes changes while the values are logged: one made meanwhile
// (unless the user chose to lose them) calls the close off and is asked
// about, with the values not logged while the program was ending said. A
// change still unanswered from before the close decided was asked about
// already (a Save and Close of that question ends the program).
async function logOwedValuesThenExit(discarding) {
  const changesBefore = changesBegunSoFar();
  await sayUnlogged(await finishValueLogging(FINISH_LOGGING_MS, { programEnding: true }));
  const changedMeanwhile = changesBegunSoFar() !== changesBefore || get(workspaceModified);
  if (!discarding && (saveUnderWay() || changedMeanwhile)) {
    closing = null;
    await sayUnlogged(keepLoggingValues());
    return afterSavesAndChanges(askOrClose);
  }
  return exit();
}

// A save under way (one the user asked for, its file dialog included, or an
// auto-save being written) is never cut off by the program's end, and a
// change on its way to the back end writes the stores once answered:
// `decide` runs once every save and change has ended (a change for a while
// at most), when what is still unsaved is known; it is told whether every
// change answered.
function afterSavesAndChanges(decide) {
  if (!saveOrChangeUnderWay()) return decide(true);
  const waiting = savesAndChangesEnded().then((answered) => {
    if (waitingToClose === waiting) waitingToClose = null;
    return decide(answered);
  });
  waitingToClose = waiting;
  return waiting;
}

// The question was last shown for a change the back end had not answered:
// its Save and Close ends the program once saved, unless something changed
// since (the change answering included), so that a change never answered
// cannot keep the program for ever.
let askedAboutUnanswered = false;

// Asks when something is unsaved (a change made during a save, a save that
// failed, or a change the back end has not answered yet); otherwise the
// program ends.
function askOrClose(changesAnswered = true) {
  if (!changesAnswered || get(workspaceModified)) {
    askedAboutUnanswered = !changesAnswered;
    unsavedDialogOpen.set(true);
    return 'asked';
  }
  closeApp();
  return 'closed';
}

// A request while the program is closing, saving to close or waiting for a
// save asks nothing: the close under way answers it.
export function handleCloseRequest() {
  const underWay = closing ?? savingToClose ?? waitingToClose;
  if (underWay) return underWay;
  return afterSavesAndChanges(askOrClose);
}

export function cancelClose() {
  unsavedDialogOpen.set(false);
  closeSaveFailure.set(null);
}

export function closeWithoutSaving() {
  cancelClose();
  afterSavesAndChanges(() => closeApp({ discarding: true }));
}

// A workspace without a file asks where to save it first; a cancelled file
// dialog keeps the window open and shows the question again. The dialog's
// answer is the file to write, as for the workspace menu's save: the host
// has completed the name and asked before a file there is replaced. A
// failed save keeps the program and the unsaved change: the question comes
// back with the reason, as the menu's Save shows it (or telling that the
// workspace is still loading, when its load holds up the save too long).
// The window takes changes while the file is written: one made meanwhile,
// or answered by the back end only after the save, is in no file, so the
// question comes back for it.
export function saveAndClose() {
  savingToClose ??= saveThenClose().finally(() => (savingToClose = null));
  return savingToClose;
}

async function saveThenClose() {
  const unansweredKnown = askedAboutUnanswered;
  cancelClose();
  let saved;
  try {
    saved = await savingWorkspace(saveBeforeClosing);
  } catch (error) {
    console.error('Failed to save workspace before closing:', error);
    closeSaveFailure.set(error instanceof WorkspaceStillLoading ? error.message : 'Failed to save workspace: ' + error);
    unsavedDialogOpen.set(true);
    return 'failed';
  }
  if (!saved) {
    unsavedDialogOpen.set(true);
    return 'cancelled';
  }
  const answered = await savesAndChangesEnded();
  return askOrClose(answered || unansweredKnown) === 'closed' ? 'saved' : 'asked';
}

// Answers the file saved to, or null when the file dialog was cancelled.
async function saveBeforeClosing() {
  let path = get(currentWorkspacePath);
  if (!path) {
    try {
      path = await dialog.save({ title: 'Save Workspace', defaultPath: 'workspace.json', filters: WORKSPACE_FILE_FILTERS });
    } catch (error) {
      console.error('Failed to open the save dialog:', error);
    }
    if (!path) return null;
  }
  await saveWorkspaceToPath(path);
  return path;
}
