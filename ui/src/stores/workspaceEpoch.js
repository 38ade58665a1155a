// Which workspace is the current one. Each workspace put in the place of
// another gets the next number: work begun for an earlier one (a save, a
// load, a resume, a session start) sees, when the back end answers it, that
// its workspace was replaced.
import { get, readonly, writable } from 'svelte/store';
import { underWayAtMost } from '../lib/underWay.js';

const epochs = writable(0);
export const workspaceEpoch = readonly(epochs);

/** Puts the next workspace in place; answers its number. */
export function nextWorkspaceEpoch() {
  epochs.update((epoch) => epoch + 1);
  return get(epochs);
}

/** Work asked in a workspace that another took the place of before the back end answered it. */
export class WorkspaceReplaced extends Error {
  constructor() {
    super('Another workspace was opened meanwhile: nothing was added to it');
  }
}

// Each call adding to a workspace, with its undo, for its first WAIT_AT_MOST_MS.
const addsUnderWay = new Set();

/**
 * Settles once every call adding to a workspace begun so far has ended (its
 * undo too, when its workspace was replaced), or has run WAIT_AT_MOST_MS.
 * A load adds its own sessions and loggers only after this: an undo of an
 * earlier workspace's late answer then takes nothing of the same id from it.
 */
export function addsEnded() {
  if (addsUnderWay.size > 0) console.log('Waiting for additions of an earlier workspace under way:', addsUnderWay.size);
  return Promise.allSettled([...addsUnderWay]);
}

/**
 * Sends `call`, a back-end call that adds something to the workspace
 * current now (or to workspace `epoch`): a session, a logger, an assignment.
 * Its answer is taken only while that workspace is still the current one.
 * Once another has taken its place, `undo(answer)` takes it out of the back
 * end again and `WorkspaceReplaced` is thrown, so it reaches no list or file
 * of the next workspace.
 */
export function addingToWorkspace(call, undo, epoch = get(epochs)) {
  return underWayAtMost(addsUnderWay, adding(call, undo, epoch));
}

async function adding(call, undo, epoch) {
  if (epoch !== get(epochs)) throw new WorkspaceReplaced();
  const answer = await call();
  if (epoch === get(epochs)) return answer;
  try {
    await undo(answer);
  } catch (error) {
    console.error('Failed to undo the late answer of a replaced workspace:', error);
  }
  console.log('[Workspace] Undone: answered after its workspace was replaced');
  throw new WorkspaceReplaced();
}
