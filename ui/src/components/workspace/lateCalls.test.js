// Calls of a workspace answered late, around an Open: what the page, the
// back end and the file hold once each has answered.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { createFakeBridge } from '../../testing/fakeBridge.js';

const fake = createFakeBridge();
vi.mock('../../lib/bridge.js', () => ({
  invoke: (c, a) => fake.invoke(c, a),
  listen: (e, h) => fake.listen(e, h),
  emit: async () => {},
  dialog: { open: async () => null, save: async () => null, message: async () => {} },
}));

const session = (id) => ({
  session_id: id, ip: '10.0.0.1', port: 502, device_id: 3, reg_type: 'holding_registers', start_address: 0,
  count: 4, interval_ms: 500, saved_logs: [], address_labels: {},
});
const plant = (name, id, extra = {}) => ({
  name, connections: [], charts: [], layout: { sidebar_width: 300 }, loggers: [], logger_assignments: {},
  sessions: [session(id)], ...extra,
});

const files = new Map();
// A back end that keeps its loggers (id -> file name) and sessions.
const loggers = new Map();
const sessions = new Set();
let s;
let a;
let l;
beforeEach(async () => {
  vi.useFakeTimers();
  fake.reset();
  files.clear();
  loggers.clear();
  sessions.clear();
  fake.on('kill_monitoring', () => sessions.clear() || 'ok');
  fake.on('create_inactive_session', ({ config }) => sessions.add(config.session_id) && 'ok');
  fake.on('remove_monitoring_session', ({ sessionId }) => sessions.delete(sessionId) && 'ok');
  fake.on('clear_job_processing_configs', () => 'ok');
  fake.on('get_all_sessions_with_logs', () => [...sessions].map((id) => ({ ...session(id) })));
  fake.on('set_startup_workspace', () => null);
  fake.on('create_data_logger', ({ loggerId, config }) => loggers.set(loggerId, config.filename) && 'ok');
  fake.on('remove_data_logger', ({ loggerId }) => loggers.delete(loggerId) && 'ok');
  fake.on('update_logger_config', () => 'ok');
  fake.on('list_data_loggers', () => [...loggers.keys()]);
  fake.on('save_workspace', ({ workspace, filePath }) => files.set(filePath, structuredClone(workspace)) && 'ok');
  fake.on('load_workspace', ({ filePath }) => structuredClone(files.get(filePath)));
  vi.resetModules();
  s = await import('../../stores/index.js');
  a = await import('./workspaceActions.js');
  l = await import('../../stores/loggerStore.js');
  await (await import('../../stores/monitoringUpdates.js')).initializeBackendListeners();
  files.set('/w/a.json', plant('Plant A', 'a1', { loggers: [{ id: 'log1', config: { filename: 'a1' } }, { id: 'log2', config: { filename: 'a2' } }] }));
  // Plant B holds a logger of the id the user makes in Plant A.
  files.set('/w/b.json', plant('Plant B', 'b1', { loggers: [{ id: 'L', config: { filename: 'b' } }, { id: 'log1', config: { filename: 'b1' } }] }));
  await a.openListedWorkspace('/w/a.json');
  await vi.advanceTimersByTimeAsync(10);
});
afterEach(() => {
  s.cleanupAutoSave();
  vi.useRealTimers();
});

const outcomeOf = (work) => work.then(() => 'done', (error) => String(error?.message ?? error));
// Holds the next call of `command`: carried out by the back end at once
// (`carriedOut`) or only as it is answered; answered by the function returned.
function holdNext(command, { carriedOut }) {
  const original = handlers.get(command);
  let answer;
  fake.on(command, (args) => {
    fake.on(command, original);
    const reply = carriedOut ? original(args) : null;
    return new Promise((resolve) => (answer = () => resolve(carriedOut ? reply : original(args))));
  });
  return () => answer();
}
const handlers = new Map();
// The fake keeps its handlers to itself: they are recorded as they are set.
const realOn = fake.on.bind(fake);
fake.on = (command, answer) => {
  handlers.set(command, answer);
  return realOn(command, answer);
};

const pageLoggers = () => [...get(l.dataLoggers)].map(([id]) => [id, get(l.loggerConfigs).get(id)?.filename]).sort();
const backendLoggers = () => [...loggers].sort();

describe('an addition begun while an Open waits, answered after the load stopped waiting for it', () => {
  test.each([
    ['carried out at once, answered late', true, 6000],
    ['carried out only as it is answered', false, 6000],
    // Long after the load's bounded waits: the undo still comes before Plant B's L.
    ['carried out at once, answered 30 s late', true, 30000],
  ])("a logger the user creates, %s: the loaded file's logger of that id stays alike in the page and the back end", async (_, carriedOut, answeredAfter) => {
    // A removal held 1 s makes the Open wait; meanwhile the user creates logger L.
    fake.on('remove_data_logger', (args) => new Promise((resolve) => setTimeout(() => resolve(loggers.delete(args.loggerId) && 'ok'), 1000)));
    const removed = outcomeOf(l.removeLogger('log2'));
    await vi.advanceTimersByTimeAsync(10);
    fake.on('remove_data_logger', ({ loggerId }) => loggers.delete(loggerId) && 'ok');
    const opening = outcomeOf(a.openListedWorkspace('/w/b.json'));
    await vi.advanceTimersByTimeAsync(100);
    const answerCreate = holdNext('create_data_logger', { carriedOut });
    const created = outcomeOf(l.createLogger('L', { filename: 'user' }));
    // The removal answers and the Open goes on: its load waits for the creation's undo.
    await vi.advanceTimersByTimeAsync(answeredAfter);
    expect([await removed, await opening, get(s.currentWorkspace).name]).toEqual(['done', 'done', 'Plant B']);
    answerCreate();
    await vi.advanceTimersByTimeAsync(10);
    // The load waited for the creation's undo before it made Plant B's L.
    expect(await created).toBe("Another workspace took this one's place meanwhile: this was undone in the back end, and nothing of it was changed");
    expect(backendLoggers()).toEqual([['L', 'b'], ['log1', 'b1']]);
    expect(pageLoggers()).toEqual(backendLoggers());
  });
});

describe("a change begun while the Open's last save is written", () => {
  test('a logger removal still unanswered after the wait refuses the Open, and Plant A stays', async () => {
    s.initializeAutoSave();
    // The Open reads Plant B slowly; a change made meanwhile is saved before Plant B comes.
    let answerRead;
    fake.on('load_workspace', ({ filePath }) => new Promise((resolve) => (answerRead = () => resolve(structuredClone(files.get(filePath))))));
    const opening = outcomeOf(a.openListedWorkspace('/w/b.json'));
    await vi.advanceTimersByTimeAsync(10);
    s.sidebarWidth.set(444);
    const answerSave = holdNext('save_workspace', { carriedOut: false });
    answerRead();
    await vi.advanceTimersByTimeAsync(10);
    // While that save is written, the user removes logger log1 (Plant B holds a log1 too).
    const answerRemoval = holdNext('remove_data_logger', { carriedOut: false });
    const removed = outcomeOf(l.removeLogger('log1'));
    await vi.advanceTimersByTimeAsync(10);
    answerSave();
    await vi.advanceTimersByTimeAsync(4000);
    expect(await opening).toBe('Logger log1 is still being removed; try again in a moment');
    expect(get(s.currentWorkspace).name).toBe('Plant A');
    answerRemoval();
    await vi.advanceTimersByTimeAsync(10);
    expect(await removed).toBe('done');
    expect(pageLoggers()).toEqual([['log2', 'a2']]);
    expect(backendLoggers()).toEqual(pageLoggers());
  });
});

test.each([
  ['before the Clear', false],
  ['while the Clear tells the next start', true],
])('a logger removal begun %s: the Clear either is refused and tells the next start nothing, or clears', async (_, during) => {
  const startup = [];
  let answerStartup = () => {};
  fake.on('set_startup_workspace', (args) =>
    during ? new Promise((resolve) => (answerStartup = () => resolve(startup.push(args) && null))) : startup.push(args) && null);
  const remove = async () => {
    const answerRemoval = holdNext('remove_data_logger', { carriedOut: false });
    const removed = outcomeOf(l.removeLogger('log1'));
    await vi.advanceTimersByTimeAsync(10);
    return { answerRemoval, removed };
  };
  const before = during ? null : await remove();
  const clearing = outcomeOf(a.clearCurrentWorkspace());
  await vi.advanceTimersByTimeAsync(10);
  const { answerRemoval, removed } = before ?? (await remove());
  answerStartup();
  await vi.advanceTimersByTimeAsync(3500);
  const cleared = (await clearing) === 'done';
  expect([cleared, get(s.currentWorkspace)?.name, startup]).toEqual(
    cleared ? [true, undefined, [{ workspacePath: null }]] : [false, 'Plant A', []],
  );
  if (!during) expect(await clearing).toBe('Logger log1 is still being removed; try again in a moment');
  answerRemoval();
  await vi.advanceTimersByTimeAsync(10);
  await removed;
});

describe('what each guard keeps out', () => {
  test("a chart history read for Plant A's session, answered once the same file was opened again, writes nothing into the reopened session", async () => {
    const charting = await import('../monitoring/registerCharting.js');
    fake.on('get_register_processing_config', () => null);
    let answerLogs;
    fake.on('get_modbus_logs', () => new Promise((resolve) => (answerLogs = () => resolve([
      { direction: 'Rx', timestamp: 11, session_data: { start_address: 0, values: [0, 0, 42] } },
    ]))));
    const charted = charting.toggleChart(get(s.monitoringSessions)[0], 2);
    await vi.advanceTimersByTimeAsync(10);
    await a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(10);
    answerLogs();
    await charted;
    await vi.advanceTimersByTimeAsync(10);
    expect([get(s.currentWorkspace).name, get(s.registerData).a1_2]).toEqual(['Plant A', undefined]);
  });

  test('a logger the user creates while a load waits, unanswered as the load takes out the earlier loggers, stays in the back end', async () => {
    let answerRemoval;
    fake.on('remove_monitoring_session', (args) => new Promise((resolve) => (answerRemoval = () => resolve(sessions.delete(args.sessionId) && 'ok'))));
    await a.openListedWorkspace('/w/b.json');
    await vi.advanceTimersByTimeAsync(10);
    fake.on('remove_monitoring_session', ({ sessionId }) => sessions.delete(sessionId) && 'ok');
    const answerCreate = holdNext('create_data_logger', { carriedOut: true });
    const created = outcomeOf(l.createLogger('X', { filename: 'x' }));
    await vi.advanceTimersByTimeAsync(10);
    answerRemoval();
    await vi.advanceTimersByTimeAsync(3500);
    answerCreate();
    await vi.advanceTimersByTimeAsync(10);
    expect(await created).toBe('done');
    expect([get(s.currentWorkspace).name, backendLoggers()]).toEqual(['Plant B', pageLoggers()]);
    expect(backendLoggers().map(([id]) => id)).toContain('X');
  });

  test("a clear of the traffic log of Plant A's session, answered while the same file is opened again, leaves the reopened session's log as the file holds it", async () => {
    const { clearTrafficLog } = await import('../../stores/sessionStore.js');
    const logs = new Map();
    fake.on('create_inactive_session', ({ config, savedLogs }) => sessions.add(config.session_id) && logs.set(config.session_id, savedLogs) && 'ok');
    fake.on('clear_modbus_logs', ({ sessionId }) => logs.set(sessionId, []) && 'ok');
    const entry = { direction: 'Tx', timestamp: 1, hex_string: '00 01' };
    files.set('/w/a.json', plant('Plant A', 'a1', { sessions: [{ ...session('a1'), saved_logs: [entry] }] }));
    const answerClear = holdNext('clear_modbus_logs', { carriedOut: false });
    const cleared = outcomeOf(clearTrafficLog('a1'));
    const opening = outcomeOf(a.openListedWorkspace('/w/a.json'));
    await vi.advanceTimersByTimeAsync(100);
    answerClear();
    await vi.advanceTimersByTimeAsync(100);
    expect([await cleared, await opening]).toEqual(['done', 'done']);
    expect(logs.get('a1')).toEqual([entry]);
  });

  test('an addition answered once another workspace came, whose undo fails, says that it stays in the back end', async () => {
    // A removal held 1 s makes the Open wait; meanwhile the user creates logger X.
    fake.on('remove_data_logger', (args) => new Promise((resolve) => setTimeout(() => resolve(loggers.delete(args.loggerId) && 'ok'), 1000)));
    const removed = outcomeOf(l.removeLogger('log2'));
    await vi.advanceTimersByTimeAsync(10);
    fake.on('remove_data_logger', () => {
      throw 'refused by the test';
    });
    const opening = outcomeOf(a.openListedWorkspace('/w/b.json'));
    await vi.advanceTimersByTimeAsync(100);
    const answerCreate = holdNext('create_data_logger', { carriedOut: true });
    const created = outcomeOf(l.createLogger('X', { filename: 'user' }));
    await vi.advanceTimersByTimeAsync(6000);
    expect([await removed, await opening]).toEqual(['done', 'done']);
    answerCreate();
    await vi.advanceTimersByTimeAsync(10);
    expect(await created).toBe(
      "Another workspace took this one's place meanwhile: undoing this in the back end failed: Failed to remove logger: refused by the test",
    );
    expect(backendLoggers().map(([id]) => id)).toContain('X');
  });

  test("a Clear's stop of every session, unanswered past the wait, refuses the next Open", async () => {
    const answerKill = holdNext('kill_monitoring', { carriedOut: false });
    const clearing = outcomeOf(a.clearCurrentWorkspace());
    await vi.advanceTimersByTimeAsync(10);
    const opening = outcomeOf(a.openListedWorkspace('/w/b.json'));
    await vi.advanceTimersByTimeAsync(3500);
    answerKill();
    await vi.advanceTimersByTimeAsync(10);
    expect(await clearing).toBe('done');
    expect(await opening).toBe('The sessions are still being stopped; try again in a moment');
    expect([...sessions]).toEqual(get(s.monitoringSessions).map((x) => x.session_id));
  });
});
