// Which workspace is the current one, and the one rule for every back-end
// call that belongs to a workspace. Each workspace put in the place of
// another gets the next number. A call goes through one of:
// - `readingForWorkspace`: a read whose answer is written into the stores;
// - `changingWorkspace`: a change to the back end (a removal, an edit);
// - `addingToWorkspace`: a change that adds something, with its undo.
// Calls that are no workspace's (device reads and pings, scans, dialogs,
// a view's own reads of the session it shows, the loggers' flush, the
// start-up and workspace-file commands) go straight to the back end.
import { get, readonly, writable } from 'svelte/store';
import { settlesWithin } from '../lib/underWay.js';

const epochs = writable(0);
export const workspaceEpoch = readonly(epochs);

// Moves when the stores are filled anew (a load, a clear), not when a new
// workspace keeps them as they are: a change answered after that still
// belongs to the stores it was made in.
let storesEpoch = 0;
// The stores epoch whose workspace the back end holds alone: until a load
// or a clear has taken the earlier workspace's things out, a read would
// answer them.
let backendEpoch = 0;
// Moves as each change begins and as it ends: a read answered across one
// may tell what the back end held before it.
let changeTicks = 0;

/** Puts the next workspace in place; answers its number. */
export function nextWorkspaceEpoch({ keepsStores = false } = {}) {
  if (!keepsStores) storesEpoch += 1;
  epochs.update((epoch) => epoch + 1);
  return get(epochs);
}

/**
 * Called as a load or a clear fills the stores anew: answers the function
 * to call once the back end holds nothing of the earlier workspace.
 */
export function backendLeavesEarlierWorkspace() {
  const epoch = storesEpoch;
  return () => {
    if (epoch === storesEpoch) backendEpoch = epoch;
  };
}

/** Work of a workspace that another took the place of before the back end answered it. */
export class WorkspaceReplaced extends Error {}

// What each call that changes the back end tells the user while it has not answered.
export const changeUnderWayText = {
  loggerCreating: (id) => `Logger ${id} is still being created`,
  loggerRemoving: (id) => `Logger ${id} is still being removed`,
  loggerUpdating: (id) => `Logger ${id} is still being changed`,
  assigning: (sessionId) => `Session ${sessionId} is still being assigned to a logger`,
  unassigning: (sessionId) => `Session ${sessionId} is still being unassigned from its logger`,
  sessionStarting: (request) => `A session of ${request.ip}:${request.port} is still being started`,
  sessionCreating: (id) => `Session ${id} is still being created`,
  sessionRemoving: (id) => `Session ${id} is still being removed`,
  sessionPausing: (id) => `Session ${id} is still being paused`,
  trafficLog: (id) => `The traffic log of session ${id} is still being changed`,
  sessionsStopping: () => 'The sessions are still being stopped',
  sessionUpdating: (id) => `The settings of session ${id} are still being changed`,
  registerSettings: (id) => `The register settings of session ${id} are still being changed`,
};

// Every call changing the back end until it has answered (an addition's
// undo too), with the text that names it.
const unanswered = new Map(); // work -> text

function tracked(text, work) {
  changeTicks += 1;
  unanswered.set(work, text);
  const done = () => {
    changeTicks += 1;
    unanswered.delete(work);
  };
  work.then(done, done);
  return work;
}

/**
 * Settles once no call changing the back end is unanswered (one begun
 * meanwhile included), or WAIT_AT_MOST_MS have passed: a workspace taking another's place waits
 * this long, and then asks `changeStillUnanswered`.
 */
export function changesEnded() {
  if (unanswered.size > 0) console.log('Waiting for changes of an earlier workspace under way:', unanswered.size);
  return settlesWithin(allAnswered());
}

// A call answered may lead to the next (a resume moves its logger over): those count too.
async function allAnswered() {
  while (unanswered.size > 0) await Promise.allSettled([...unanswered.keys()]);
}

/**
 * The refusal ("...; try again in a moment") for a workspace that would
 * take this one's place while a call changing the back end has not yet
 * answered: answered later, it would act on the next workspace's thing of
 * the same id. Null when every call has answered.
 */
export function changeStillUnanswered() {
  const [text] = unanswered.values();
  return text === undefined ? null : `${text}; try again in a moment`;
}

/** Answers a function telling whether the stores still hold the workspace they hold now. */
export function storesKept() {
  const epoch = storesEpoch;
  return () => epoch === storesEpoch;
}

/**
 * Sends `read`, whose answer `write` puts into the stores, only while the
 * back end holds this workspace alone; `write` runs only while the stores
 * still hold that workspace and no change began or ended meanwhile (the
 * answer might predate it). Answers what the back end answered.
 */
export async function readingForWorkspace(read, write) {
  const kept = storesKept();
  const ticks = changeTicks;
  const inPlace = backendEpoch === storesEpoch;
  const answer = await read();
  if (inPlace && kept() && ticks === changeTicks) write(answer);
  return answer;
}

/**
 * Sends `call`, a back-end call that changes what the stores hold now: a
 * removal, a settings change. It counts as unanswered (`text`) until the
 * back end answers. Its answer is taken only while the stores still hold
 * the workspace it was made in (a New that keeps them keeps its changes);
 * after a load or a clear, `WorkspaceReplaced` says what happened.
 */
export function changingWorkspace(call, text) {
  return tracked(text, changing(call, storesEpoch));
}

async function changing(call, epoch) {
  const answer = await call();
  if (epoch !== storesEpoch) {
    throw new WorkspaceReplaced('Another workspace was opened meanwhile: the back end made this change after it, and the page no longer shows it');
  }
  return answer;
}

/**
 * Like `changingWorkspace`, for a call that adds something: a session, a
 * logger, an assignment. Never sent once the stores it was asked for
 * (`kept`, see `storesKept`) were filled anew; answered after that,
 * `undo(answer)` takes it out of the back end again.
 */
export function addingToWorkspace(call, undo, text, kept = storesKept()) {
  return tracked(text, adding(call, undo, kept));
}

async function adding(call, undo, kept) {
  if (!kept()) throw new WorkspaceReplaced('Another workspace was opened meanwhile: nothing of it was changed');
  const answer = await call();
  if (kept()) return answer;
  try {
    await undo(answer);
  } catch (error) {
    console.error('Failed to undo the late answer of a replaced workspace:', error);
    throw new WorkspaceReplaced(`Another workspace was opened meanwhile, and undoing this in the back end failed: ${String(error?.message ?? error)}`);
  }
  console.log('[Workspace] Undone: answered after its workspace was replaced');
  throw new WorkspaceReplaced('Another workspace was opened meanwhile: this was undone in the back end, and nothing of it was changed');
}
