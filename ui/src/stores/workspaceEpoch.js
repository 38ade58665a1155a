// Which workspace is the current one. Each workspace put in the place of
// another gets the next number: work begun for an earlier one (a save, a
// load, a resume, a session start) sees, when the back end answers it, that
// its workspace was replaced.
import { get, readonly, writable } from 'svelte/store';
import { underWayAtMost } from '../lib/underWay.js';

const epochs = writable(0);
export const workspaceEpoch = readonly(epochs);

// Moves when the stores are filled anew (a load, a clear), not when a new
// workspace keeps them as they are: a change answered after that still
// belongs to the stores it was made in.
let storesEpoch = 0;

/** Puts the next workspace in place; answers its number. */
export function nextWorkspaceEpoch({ keepsStores = false } = {}) {
  if (!keepsStores) storesEpoch += 1;
  epochs.update((epoch) => epoch + 1);
  return get(epochs);
}

/** Work asked in a workspace that another took the place of before the back end answered it. */
export class WorkspaceReplaced extends Error {
  constructor() {
    super('Another workspace was opened meanwhile: nothing of it was changed');
  }
}

// Each call changing a workspace (an addition with its undo), for its first WAIT_AT_MOST_MS.
const changesUnderWay = new Set();

/**
 * Settles once every call changing a workspace begun so far has ended (the
 * undo of an addition too, when its workspace was replaced), or has run
 * WAIT_AT_MOST_MS. A load adds its own sessions and loggers only after
 * this: a late answer of an earlier workspace (an undo, a removal, a
 * settings change) then takes nothing of the same id from it.
 */
export function changesEnded() {
  if (changesUnderWay.size > 0) console.log('Waiting for changes of an earlier workspace under way:', changesUnderWay.size);
  return Promise.allSettled([...changesUnderWay]);
}

/**
 * Sends `call`, a back-end call that changes what the stores hold now: a
 * removal, a settings change. Its answer is taken only while the stores
 * still hold the workspace it was made in; once a load or a clear has
 * filled them anew, `WorkspaceReplaced` is thrown, so it reaches no list or
 * file of the next workspace.
 */
export function changingWorkspace(call) {
  return underWayAtMost(changesUnderWay, changing(call, storesEpoch));
}

async function changing(call, epoch) {
  const answer = await call();
  if (epoch !== storesEpoch) throw new WorkspaceReplaced();
  return answer;
}

/**
 * Like `changingWorkspace`, for a call that adds something: a session, a
 * logger, an assignment. Answered once another workspace has taken its
 * place, `undo(answer)` takes it out of the back end again.
 */
export function addingToWorkspace(call, undo, epoch = get(epochs)) {
  return underWayAtMost(changesUnderWay, adding(call, undo, epoch));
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
