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
import { settlesWithin, WAIT_AT_MOST_MS } from '../lib/underWay.js';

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

// The user's asks for another workspace (an Open, a New, a Clear), counted
// as each is asked: the last one asked whose workspace is put in place
// wins. One that fails takes no earlier one down.
let asks = 0;
// The last ask whose workspace was put in place.
let placed = 0;
// Each ask not yet put in place, dropped or failed -> settles once it is.
const undecided = new Map();

/** An ask for another workspace answered after the user asked for yet another. */
export class WorkspaceAskedAgain extends Error {
  constructor() {
    super('Another workspace was asked for after this one: this one was dropped');
  }
}

const undecidedAfter = (ask) => [...undecided].filter(([other]) => other > ask).map(([, settled]) => settled);

/**
 * Runs `prepare`, what an ask for another workspace does before that
 * workspace takes the current one's place, and answers what it answers; the
 * caller puts that workspace in place at once. Answered while asks made
 * after it are undecided, it waits for them, at most WAIT_AT_MOST_MS (one
 * whose back-end call never answers must not hold it, and the menu, for
 * ever). Throws `WorkspaceAskedAgain` when one asked after it was put in
 * place, or is still undecided at the end of that wait.
 */
export async function askingForWorkspace(prepare) {
  const ask = ++asks;
  let decided;
  undecided.set(ask, new Promise((resolve) => (decided = resolve)));
  try {
    const answer = await prepare();
    const deadline = Date.now() + WAIT_AT_MOST_MS;
    while (ask > placed && undecidedAfter(ask).length > 0 && Date.now() < deadline) {
      await settlesWithin(Promise.race(undecidedAfter(ask)), deadline - Date.now());
    }
    if (ask < placed || undecidedAfter(ask).length > 0) throw new WorkspaceAskedAgain();
    placed = ask;
    return answer;
  } finally {
    undecided.delete(ask);
    decided();
  }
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
// undo too), with the text that names it and, for an addition, whether the
// stores it was made in are still kept: one answered after they were
// replaced takes itself out again.
const unanswered = new Map(); // work -> { text, addition, kept }
// Each wait for calls to answer, told as one answers.
const waiting = new Set();

// How many calls changing the back end have begun so far: taken before a
// wait, it tells whether one began during it.
let changesBegun = 0;
export const changesBegunSoFar = () => changesBegun;

function tracked(text, work, { addition = false, kept = null } = {}) {
  changesBegun += 1;
  changeTicks += 1;
  unanswered.set(work, { text, addition, kept });
  const done = () => {
    changeTicks += 1;
    unanswered.delete(work);
    for (const check of waiting) check();
  };
  work.then(done, done);
  return work;
}

// Settles true once `ended()` holds (asked as each call answers, an
// answer the wait leads to, as an addition's undo, included), or false
// after `limit` ms; leaves no wait behind either way.
function waitedFor(ended, limit = WAIT_AT_MOST_MS) {
  return new Promise((resolve) => {
    const end = (answered) => {
      clearTimeout(timer);
      waiting.delete(check);
      resolve(answered);
    };
    const check = () => ended() && end(true);
    const timer = limit === Infinity ? null : setTimeout(end, limit, false);
    waiting.add(check);
    check();
  });
}

/**
 * Settles true once no call changing the back end is unanswered (one begun
 * meanwhile included), or false after WAIT_AT_MOST_MS: a load waits this
 * long before it adds its own things.
 */
export function changesEnded() {
  if (unanswered.size > 0) console.log('Waiting for changes of an earlier workspace under way:', unanswered.size);
  return changesAnswered();
}

/** Whether a call changing the back end (an addition included) has not answered yet. */
export const changeUnderWay = () => unanswered.size > 0;

/**
 * Settles true once no call changing the back end is unanswered (one begun
 * meanwhile included), or false after `limit` ms.
 */
export const changesAnswered = (limit = WAIT_AT_MOST_MS) => waitedFor(() => unanswered.size === 0, limit);

/**
 * Settles once no addition made for replaced stores is unanswered, its
 * undo included, however long that takes: a load that went on before
 * would meet that undo under the id of a thing of its own.
 */
export function replacedAdditionsEnded() {
  const undoing = () => [...unanswered.values()].some(({ addition, kept }) => addition && !kept());
  if (undoing()) console.log('Waiting for additions of an earlier workspace to be undone');
  return waitedFor(() => !undoing(), Infinity);
}

/**
 * Whether a change other than an addition has not answered yet (an
 * addition answered late is undone, see `replacedAdditionsEnded`).
 */
export const changesUnanswered = () => [...unanswered.values()].some(({ addition }) => !addition);

/** Refuses a workspace that would take this one's place while a call changing the back end has not answered. */
export class ChangeStillUnanswered extends Error {}

/**
 * Called before a workspace takes this one's place: waits at most
 * WAIT_AT_MOST_MS for the calls changing the back end that are unanswered
 * now, and for every change but an addition begun meanwhile, and throws the
 * refusal ("...; try again in a moment") when one of them still is
 * (answered later, it would act on the next workspace's thing of the same
 * id). An addition begun meanwhile (a load's next creation) is not waited
 * for: answered late, it is undone, and the next load waits for that undo
 * before it adds its own things (`replacedAdditionsEnded`).
 */
export async function changesBeforeAnswered() {
  const before = new Set(unanswered.keys());
  const holdsBack = ([work, { addition }]) => before.has(work) || !addition;
  const firstHeld = () => [...unanswered].find(holdsBack);
  if (!firstHeld()) return;
  console.log('Waiting for changes of an earlier workspace under way:', before.size);
  if (await waitedFor(() => !firstHeld())) return;
  throw new ChangeStillUnanswered(`${firstHeld()[1].text}; try again in a moment`);
}

/** Answers a function telling whether the stores still hold the workspace they hold now. */
export function storesKept() {
  const epoch = storesEpoch;
  return () => epoch === storesEpoch;
}

/**
 * Sends `read` and answers what the back end answered; `write` puts that
 * answer into the stores only while they still hold the workspace that
 * asked, the back end held that workspace alone when it was asked, and,
 * for a read that a change makes stale (`staleAcrossChanges`: the logger
 * list, the stats), no change began or ended meanwhile.
 */
export async function readingForWorkspace(read, write, { staleAcrossChanges = false } = {}) {
  const kept = storesKept();
  const ticks = changeTicks;
  const inPlace = backendEpoch === storesEpoch;
  const answer = await read();
  if (inPlace && kept() && (!staleAcrossChanges || ticks === changeTicks)) write(answer);
  return answer;
}

const replacedText = (what) => `Another workspace took this one's place meanwhile: ${what}`;
const NOTHING_CHANGED = replacedText('nothing of it was changed');

/** Throws `WorkspaceReplaced` (nothing changed) once the stores `kept` was taken for were filled anew. */
export function ensureStoresKept(kept) {
  if (!kept()) throw new WorkspaceReplaced(NOTHING_CHANGED);
}

/**
 * Sends `call`, a back-end call that changes what the stores hold now: a
 * removal, a settings change. It counts as unanswered (`text`) until the
 * back end answers. Its answer is taken only while the stores still hold
 * the workspace it was made in (a New that keeps them keeps its changes);
 * after a load or a clear, `WorkspaceReplaced` says what happened.
 */
export function changingWorkspace(call, text) {
  const kept = storesKept();
  return tracked(text, (async () => {
    const answer = await call();
    if (!kept()) throw new WorkspaceReplaced(replacedText('the back end made this change, and the page no longer shows it'));
    return answer;
  })());
}

/**
 * Sends `call`, taking a replaced workspace's things out of the back end
 * as a load or a clear begins: it counts as unanswered (`text`) like any
 * change, and, no workspace's own, its answer is taken even once the load
 * was superseded.
 */
export const leavingWorkspace = (call, text) => tracked(text, call());

/**
 * Like `changingWorkspace`, for a call that adds something: a session, a
 * logger, an assignment. Never sent once the stores it was asked for
 * (`kept`, see `storesKept`) were filled anew; answered after that,
 * `undo(answer)` takes it out of the back end again.
 */
export function addingToWorkspace(call, undo, text, kept = storesKept()) {
  return tracked(text, adding(call, undo, kept), { addition: true, kept });
}

async function adding(call, undo, kept) {
  if (!kept()) throw new WorkspaceReplaced(NOTHING_CHANGED);
  const answer = await call();
  if (kept()) return answer;
  try {
    await undo(answer);
  } catch (error) {
    console.error('Failed to undo the late answer of a replaced workspace:', error);
    throw new WorkspaceReplaced(replacedText(`undoing this in the back end failed: ${String(error?.message ?? error)}`));
  }
  console.log('[Workspace] Undone: answered after its workspace was replaced');
  throw new WorkspaceReplaced(replacedText('this was undone in the back end, and nothing of it was changed'));
}
