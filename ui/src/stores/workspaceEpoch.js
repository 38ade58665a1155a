// Which workspace is the current one. Each workspace put in the place of
// another gets the next number: work begun for an earlier one (a save, a
// load, a resume, a session start) sees, when the back end answers it, that
// its workspace was replaced.
import { get, readonly, writable } from 'svelte/store';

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

/**
 * Sends `call`, a back-end call that adds something to the workspace
 * current now (or to workspace `epoch`): a session, a logger, an assignment.
 * Its answer is taken only while that workspace is still the current one.
 * Once another has taken its place, `undo(answer)` takes it out of the back
 * end again and `WorkspaceReplaced` is thrown, so it reaches no list or file
 * of the next workspace.
 */
export async function addingToWorkspace(call, undo, epoch = get(epochs)) {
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
