// The close flow with the real workspace stores behind it: what a close
// waits for (saves, changes on their way to the back end) is theirs, and
// only the bridge is a stand-in.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { WAIT_AT_MOST_MS } from '../../lib/underWay.js';
import { bridgeModuleOf, createFakeBridge, settle } from '../../testing/fakeBridge.js';

const fake = createFakeBridge();
vi.mock('../../lib/bridge.js', () => ({
  ...bridgeModuleOf(fake),
  dialog: { save: async () => null, message: vi.fn(async () => {}) },
}));

const FILE = '/w/plant.json';
const session = { session_id: 's1', ip: '10.0.0.1', port: 502, device_id: 3, reg_type: 'holding_registers', start_address: 0, count: 4, interval_ms: 500 };

// Calls of `command` answered only when the test says, in the order sent.
function held(command) {
  const waiting = [];
  fake.on(command, () => new Promise((answer, fail) => waiting.push({ answer, fail })));
  return {
    sent: () => waiting.length,
    answer: (value = 'ok') => waiting.shift().answer(value),
    fail: (reason) => waiting.shift().fail(reason),
  };
}

let s, loggers, sessions, flow;
const files = new Map();
const closeCalls = () => fake.commands().filter((c) => c === 'close_app').length;
const asked = () => get(flow.unsavedDialogOpen);
const savedAssignments = () => files.get(FILE).logger_assignments;

beforeEach(async () => {
  fake.reset();
  files.clear();
  fake.on('close_app', () => new Promise(() => {}));
  fake.on('get_all_sessions_with_logs', () => []);
  fake.on('save_workspace', ({ workspace, filePath }) => void files.set(filePath, structuredClone(workspace)));
  vi.resetModules();
  s = await import('../../stores/index.js');
  loggers = await import('../../stores/loggerStore.js');
  sessions = await import('../../stores/sessionStore.js');
  flow = await import('./closeFlow.js');
  // A workspace saved to its file, session s1 logged by "line-1"; since then changed.
  s.currentWorkspace.set({ name: 'Plant' });
  s.currentWorkspacePath.set(FILE);
  s.monitoringSessions.set([session]);
  loggers.dataLoggers.set(new Map([['line-1', { id: 'line-1', config: {} }]]));
  loggers.loggerAssignments.set(new Map([['s1', 'line-1']]));
  s.markWorkspaceModified();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

// A change on its way to the back end writes the stores only once it is
// answered: a close decides on what is unsaved after that. One still on
// its way when Save and Close's save ends is in no file.
describe('a change on its way to the back end', () => {
  test('when Save and Close has written the file: asked about once answered, saved the next time', async () => {
    const save = held('save_workspace');
    const unassign = held('unassign_job_from_logger');
    expect(flow.handleCloseRequest()).toBe('asked');
    const saving = flow.saveAndClose();
    await settle();
    const unassigned = loggers.unassignSessionFromLogger('s1');
    await settle();
    expect([save.sent(), unassign.sent()]).toEqual([1, 1]);
    save.answer(null);
    await settle();
    expect(s.saveUnderWay()).toBe(false);
    expect([closeCalls(), asked()]).toEqual([0, false]);
    // A request meanwhile is answered by the close waiting.
    expect(flow.handleCloseRequest()).toBe(saving);

    unassign.answer();
    await unassigned;
    expect(await saving).toBe('asked');
    expect([closeCalls(), asked(), get(s.workspaceModified)]).toEqual([0, true, true]);

    fake.on('save_workspace', ({ workspace, filePath }) => void files.set(filePath, structuredClone(workspace)));
    expect(await flow.saveAndClose()).toBe('saved');
    expect([savedAssignments(), closeCalls()]).toEqual([{}, 1]);
  });

  // Each kind of change, with the calls it sends one after the other: the
  // question comes only once the last has answered.
  const changes = [
    ['an Unassign', () => loggers.unassignSessionFromLogger('s1'), ['unassign_job_from_logger']],
    ['an assignment', () => loggers.assignSessionToLogger('s1', 'line-2'), ['assign_job_to_logger']],
    ["a logger's removal", () => loggers.removeLogger('line-1'), ['remove_data_logger']],
    ["a session's removal, then its unassignment", () => sessions.removeMonitoringSession('s1'), ['remove_monitoring_session', 'unassign_job_from_logger']],
    ["a session's new poll rate", () => sessions.updateMonitoringSession('s1', { interval_ms: 1000 }), ['update_monitoring_session']],
  ];
  test.each(changes)('a close request asks about %s once the back end has answered it', async (_, change, commands) => {
    s.markWorkspaceSaved();
    const calls = commands.map(held);
    const changed = change();
    await settle();
    const answer = flow.handleCloseRequest();
    for (const call of calls) {
      await settle();
      expect([closeCalls(), asked(), call.sent()]).toEqual([0, false, 1]);
      call.answer();
    }
    await changed;
    expect(await answer).toBe('asked');
    expect([closeCalls(), asked()]).toEqual([0, true]);
  });

  test('Close Without Saving ends the program once it has answered', async () => {
    const unassign = held('unassign_job_from_logger');
    loggers.unassignSessionFromLogger('s1');
    await settle();
    flow.closeWithoutSaving();
    await settle();
    expect(closeCalls()).toBe(0);
    unassign.answer();
    await settle();
    expect([closeCalls(), asked()]).toEqual([1, false]);
  });

  test('a save begun while it is waited for is waited for too', async () => {
    const unassign = held('unassign_job_from_logger');
    const save = held('save_workspace');
    loggers.unassignSessionFromLogger('s1');
    await settle();
    const answer = flow.handleCloseRequest();
    const saving = s.savingWorkspace(() => s.saveWorkspaceToPath());
    await settle();
    unassign.answer();
    await settle();
    expect([closeCalls(), asked(), save.sent()]).toEqual([0, false, 1]);
    save.answer(null);
    await saving;
    expect(await answer).toBe('asked');
  });

  test('that failed leaves nothing unsaved: the program ends', async () => {
    s.markWorkspaceSaved();
    const unassign = held('unassign_job_from_logger');
    const unassigned = loggers.unassignSessionFromLogger('s1').catch(() => {});
    await settle();
    const answer = flow.handleCloseRequest();
    unassign.fail('no such job');
    await unassigned;
    expect(await answer).toBe('closed');
    expect(closeCalls()).toBe(1);
  });

  // A back end that never answers holds the close up for a while only; the
  // change may still land, so it is asked about even where nothing else is
  // unsaved.
  test.each([
    ['with other changes unsaved', true],
    ['with nothing else unsaved', false],
  ])('that never answers is waited for a while; then it is asked about, %s', async (_, modified) => {
    vi.useFakeTimers();
    s.workspaceModified.set(modified);
    held('unassign_job_from_logger');
    loggers.unassignSessionFromLogger('s1');
    await settle();
    const answer = flow.handleCloseRequest();
    let decided = null;
    answer.then((value) => (decided = value));
    await vi.advanceTimersByTimeAsync(WAIT_AT_MOST_MS - 1);
    expect([decided, closeCalls(), asked()]).toEqual([null, 0, false]);
    await vi.advanceTimersByTimeAsync(1);
    expect([decided, closeCalls(), asked()]).toEqual(['asked', 0, true]);
  });

  test.each([
    ['no value is owed to a data logger', false],
    ['values are owed to a data logger, logged as it ends', true],
  ])("that never answers: the question's Save and Close ends the program once saved, when %s", async (_, owed) => {
    vi.useFakeTimers();
    s.markWorkspaceSaved();
    held('unassign_job_from_logger');
    loggers.unassignSessionFromLogger('s1');
    await settle();
    flow.handleCloseRequest();
    await vi.advanceTimersByTimeAsync(WAIT_AT_MOST_MS);
    expect(asked()).toBe(true);
    const batch = held('log_register_data_batch');
    if (owed) {
      fake.on('get_register_processing_config', () => ({ format: 'UInt16' }));
      const { logSessionValues } = await import('../../stores/monitoringUpdates.js');
      logSessionValues(session, [1, 2, 3, 4], Date.now()).catch(() => {});
      await settle();
    }
    let decided = null;
    flow.saveAndClose().then((value) => (decided = value));
    await vi.advanceTimersByTimeAsync(WAIT_AT_MOST_MS);
    if (owed) {
      expect(batch.sent()).toBe(1);
      batch.answer([null]);
      await vi.advanceTimersByTimeAsync(0);
    }
    expect([decided, closeCalls(), asked()]).toEqual(['saved', 1, false]);
  });
});

describe('a close while a save the user asked for is under way', () => {
  // Ctrl+S, as the workspace menu runs it.
  const userSave = () => s.savingWorkspace(() => s.saveWorkspaceToPath()).catch(() => 'failed');

  test('that fails: the question; Cancel, and a later close asks again', async () => {
    const save = held('save_workspace');
    const saving = userSave();
    await settle();
    const answer = flow.handleCloseRequest();
    expect(flow.handleCloseRequest()).toBe(answer);
    save.fail('disk full');
    expect(await saving).toBe('failed');
    expect(await answer).toBe('asked');
    expect([closeCalls(), asked()]).toEqual([0, true]);
    flow.cancelClose();
    expect(flow.handleCloseRequest()).toBe('asked');
    flow.closeWithoutSaving();
    expect(closeCalls()).toBe(1);
  });

  test('that lands after a change made meanwhile: the question; Cancel, and a later close acts', async () => {
    const save = held('save_workspace');
    userSave();
    await settle();
    const answer = flow.handleCloseRequest();
    s.devices.set([{ id: 'd1', ip: '10.0.0.2', port: 502, name: 'Late Pump' }]);
    save.answer(null);
    expect(await answer).toBe('asked');
    flow.cancelClose();
    expect(flow.handleCloseRequest()).toBe('asked');
    expect(closeCalls()).toBe(0);
  });
});

describe('Save and Close with its save failing', () => {
  test('shows why in the question, a request meanwhile included; Save and Close then saves and ends', async () => {
    const save = held('save_workspace');
    flow.handleCloseRequest();
    const saving = flow.saveAndClose();
    await settle();
    expect(flow.handleCloseRequest()).toBe(saving);
    save.fail('Failed to write workspace file: "/w/plant.json" (No space left on device)');
    expect(await saving).toBe('failed');
    expect([closeCalls(), asked(), get(flow.closeSaveFailure)]).toEqual([
      0, true, 'Failed to save workspace: Failed to write workspace file: "/w/plant.json" (No space left on device)',
    ]);
    const again = flow.saveAndClose();
    await settle();
    save.answer(null);
    expect(await again).toBe('saved');
    expect(closeCalls()).toBe(1);
  });
});

// The values a logged session owes hold a decided close up for a few
// seconds, while the window still takes changes.
describe('a close while values are owed to a data logger', () => {
  beforeEach(() => {
    fake.on('get_register_processing_config', () => ({ format: 'UInt16' }));
    s.markWorkspaceSaved();
  });

  test('with a Remove Logger waiting for its values: the removal is asked about, not left out unasked', async () => {
    vi.useFakeTimers();
    held('log_register_data_batch');
    const { logSessionValues } = await import('../../stores/monitoringUpdates.js');
    logSessionValues(session, [1, 2, 3, 4], Date.now()).catch(() => {});
    await settle();
    loggers.removeLogger('line-1').catch(() => {});
    await settle();
    let decided = null;
    flow.handleCloseRequest().then((value) => (decided = value));
    await vi.advanceTimersByTimeAsync(WAIT_AT_MOST_MS);
    expect([decided, closeCalls(), asked()]).toEqual(['asked', 0, true]);
  });

  test('with an Unassign made after Save and Close decided: the close is called off and asks', async () => {
    vi.useFakeTimers();
    s.markWorkspaceModified();
    const batch = held('log_register_data_batch');
    const { logSessionValues } = await import('../../stores/monitoringUpdates.js');
    logSessionValues(session, [1, 2, 3, 4], Date.now()).catch(() => {});
    await settle();
    let decided = null;
    flow.saveAndClose().then((value) => (decided = value));
    await vi.advanceTimersByTimeAsync(0);
    expect([decided, savedAssignments()]).toEqual(['saved', { s1: 'line-1' }]);
    // The close logs the values owed; the window still takes a change, and
    // shows the values that come meanwhile without logging them.
    const { dialog } = await import('../../lib/bridge.js');
    dialog.message.mockClear();
    logSessionValues(session, [5, 6, 7, 8], Date.now());
    fake.on('unassign_job_from_logger', () => 'ok');
    await loggers.unassignSessionFromLogger('s1');
    batch.answer([null]);
    await vi.advanceTimersByTimeAsync(0);
    expect([closeCalls(), asked(), get(s.workspaceModified)]).toEqual([0, true, true]);
    expect(dialog.message.mock.calls.map(([text]) => text)).toEqual([
      'Up to 4 values taken from the devices could not be logged in time and may not be in the log files.',
    ]);
    // Answered, the question's Save and Close writes the change and ends.
    await flow.saveAndClose();
    expect([closeCalls(), savedAssignments()]).toEqual([1, {}]);
  });
});

test('a close_app that fails after the values were logged says those not logged while the program was ending', async () => {
  vi.useFakeTimers();
  s.markWorkspaceSaved();
  fake.on('get_register_processing_config', () => ({ format: 'UInt16' }));
  fake.on('close_app', () => Promise.reject(new Error('refused')));
  const batch = held('log_register_data_batch');
  const { logSessionValues } = await import('../../stores/monitoringUpdates.js');
  logSessionValues(session, [1, 2, 3, 4], Date.now()).catch(() => {});
  await settle();
  const { dialog } = await import('../../lib/bridge.js');
  dialog.message.mockClear();
  flow.handleCloseRequest();
  await vi.advanceTimersByTimeAsync(0);
  logSessionValues(session, [5, 6, 7, 8], Date.now());
  batch.answer([null]);
  await vi.advanceTimersByTimeAsync(0);
  expect(closeCalls()).toBe(1);
  expect(dialog.message.mock.calls.map(([text]) => text)).toEqual([
    'Up to 4 values taken from the devices could not be logged in time and may not be in the log files.',
  ]);
});
