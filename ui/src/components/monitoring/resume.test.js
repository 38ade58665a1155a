// A resume waits for its device; whatever the user does to the session
// meanwhile, no session comes back that the user deleted.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { derived, get } from 'svelte/store';
import { createFakeBridge, settle } from '../../testing/fakeBridge.js';

const fake = createFakeBridge();
vi.mock('../../lib/bridge.js', () => ({
  invoke: (c, a) => fake.invoke(c, a),
  listen: (e, h) => fake.listen(e, h),
  emit: async () => {},
  hasBridge: () => false,
}));

let stores, resume, loggers, actions;
// The device's answer to the resume's test read, given by the test.
let answerRead;
beforeEach(async () => {
  fake.reset();
  fake.on('list_enhanced_connections', () => []);
  fake.on('create_enhanced_connection', () => 'c1');
  fake.on('read_register', () => new Promise((resolve) => (answerRead = () => resolve({ values: [1, 2] }))));
  fake.on('start_monitoring', () => 'ok');
  fake.on('stop_monitoring', () => 'ok');
  fake.on('disconnect_enhanced_connection', () => 'ok');
  fake.on('remove_monitoring_session', () => 'ok');
  fake.on('assign_job_to_logger', () => 'ok');
  fake.on('unassign_job_from_logger', () => 'ok');
  // What opening a workspace sends.
  fake.on('kill_monitoring', () => 'ok');
  fake.on('list_data_loggers', () => []);
  fake.on('remove_data_logger', () => 'ok');
  fake.on('clear_job_processing_configs', () => 'ok');
  fake.on('create_inactive_session', () => 'ok');
  fake.on('create_data_logger', () => 'ok');
  fake.on('load_workspace', () => structuredClone(FILE));
  fake.on('create_new_workspace', ({ name }) => ({ name, connections: [], sessions: [], charts: [], layout: {} }));
  fake.on('save_workspace', () => 'saved');
  vi.resetModules();
  stores = await import('../../stores/index.js');
  resume = await import('./resume.js');
  loggers = await import('../../stores/loggerStore.js');
  actions = await import('../workspace/workspaceActions.js');
  await (await import('../../stores/monitoringUpdates.js')).initializeBackendListeners();
  stores.monitoringSessions.set([OLD]);
  stores.currentMonitoringSessionId.set('old');
  vi.stubGlobal('window', { alert: vi.fn() });
});

const OLD = {
  session_id: 'old', ip: '127.0.0.1', port: 502, device_id: 1, reg_type: 'holding_registers',
  start_address: 0, count: 4, interval_ms: 100, address_offset: 0, values: [], isDisconnected: true,
};

// The file the paused session came from; a "Save As" copy holds the same id.
const FILE = {
  name: 'Plant', connections: [], charts: [], layout: {},
  loggers: [{ id: 'log1', config: {} }], logger_assignments: { old: 'log1' },
  sessions: [{ ...OLD, values: undefined, isDisconnected: undefined, saved_logs: [], address_labels: {} }],
};

const ids = () => get(stores.monitoringSessions).map((s) => s.session_id);
const started = () => fake.argsOf('start_monitoring').map((a) => a.config.session_id);
const removed = () => fake.argsOf('remove_monitoring_session').map((a) => a.sessionId);

// A resume of a session assigned to a logger, stopped where the assignment
// moves to the new session; answerAssign lets it go on.
async function resumeUntilTheLoggerMoves() {
  loggers.loggerAssignments.set(new Map([['old', 'log1']]));
  let answerAssign;
  fake.on('assign_job_to_logger', () => new Promise((resolve) => (answerAssign = resolve)));
  const running = resume.resumeSession(OLD);
  await settle();
  answerRead();
  await vi.waitFor(() => expect(answerAssign).toBeTypeOf('function'));
  return { running, answerAssign };
}

describe('an action while a resume waits for the device', () => {
  test.each([
    ['the session is deleted', () => stores.removeMonitoringSession('old')],
    ['the session list is emptied (another workspace opened)', () => stores.monitoringSessions.set([])],
  ])('%s: the started session is stopped and removed, nothing comes back', async (_, act) => {
    const running = resume.resumeSession(OLD);
    await settle();
    const deleting = act();
    answerRead();
    await running;
    await deleting;
    expect(ids()).toEqual([]);
    expect(started()).toHaveLength(1);
    expect(removed()).toContain(started()[0]);
    expect(fake.argsOf('stop_monitoring').map((a) => a.sessionId)).toEqual(started());
    expect(get(resume.resumingSessions).size).toBe(0);
    expect(window.alert).not.toHaveBeenCalled();
  });

  test('a second resume of the same session starts nothing', async () => {
    const first = resume.resumeSession(OLD);
    await settle();
    expect(get(resume.resumingSessions).has('old')).toBe(true);
    await resume.resumeSession(OLD);
    answerRead();
    await first;
    expect(started()).toHaveLength(1);
    expect(ids()).toEqual(started());
  });

  test('deleted while the logger moves over: the new session goes too', async () => {
    const { running, answerAssign } = await resumeUntilTheLoggerMoves();
    expect(ids()).toHaveLength(2);
    const deleting = stores.removeMonitoringSession('old');
    answerAssign('ok');
    await running;
    await deleting;
    expect(ids()).toEqual([]);
    expect(removed().sort()).toEqual(['old', started()[0]].sort());
    expect(get(stores.currentView)).toBe('device-selection');
  });

  test('the new session deleted before the resume ends: the paused one stays, unselected, with its chart', async () => {
    const series = [{ id: 'series_1', job_id: 'old_1', register_address: 1, label: 'Flow', visible: true }];
    stores.chartData.set({ monitoring_old: series });
    stores.addTrackedAddress('old', 1);
    const { running, answerAssign } = await resumeUntilTheLoggerMoves();
    const deleting = stores.removeMonitoringSession(started()[0]);
    answerAssign('ok');
    await running;
    await deleting;
    expect(ids()).toEqual(['old']);
    expect(get(stores.currentMonitoringSessionId)).not.toBe(started()[0]);
    expect(get(stores.chartData)).toEqual({ monitoring_old: series });
    expect(get(stores.sessionTrackedAddresses)).toEqual({ old: new Set([1]) });
  });
});

test('a resume moves over what it moved before, and the old id keeps nothing', async () => {
  fake.on('read_register', () => ({ values: [1, 2] }));
  const point = { address: 1, value: 5, formatted_value: '5', timestamp: 1 };
  stores.chartData.set({ monitoring_old: [{ id: 'series_1', job_id: 'old_1', register_address: 1, label: 'Flow', visible: true }] });
  stores.registerData.set({ old_1: [point] });
  stores.addTrackedAddress('old', 1);
  stores.setAddressLabel('old', 1, 'Flow');
  stores.setChartVisibility('old', true);
  loggers.loggerAssignments.set(new Map([['old', 'log1']]));

  await resume.resumeSession(OLD);

  const [newId] = ids();
  expect(newId).not.toBe('old');
  expect(get(stores.chartData)).toEqual({ [`monitoring_${newId}`]: [expect.objectContaining({ job_id: `${newId}_1` })] });
  expect(get(stores.registerData)).toEqual({});
  expect(get(stores.sessionTrackedAddresses)).toEqual({ [newId]: new Set([1]) });
  expect(get(stores.sessionAddressLabels)).toEqual({ [newId]: { 1: 'Flow' } });
  expect(get(stores.chartVisibilityState)).toEqual({});
  expect([...get(loggers.loggerAssignments)]).toEqual([[newId, 'log1']]);
  expect(fake.argsOf('unassign_job_from_logger')).toEqual([{ jobId: 'old' }]);
});

describe('another workspace put in place while a resume runs', () => {
  const stages = [
    ['waiting for the device', async () => {
      const running = resume.resumeSession(OLD);
      await settle();
      return { running, goOn: () => answerRead(), assigned: false };
    }],
    ['moving its logger over', async () => {
      const { running, answerAssign } = await resumeUntilTheLoggerMoves();
      return { running, goOn: () => answerAssign('ok'), assigned: true };
    }],
  ];
  // The resumed session runs: a new workspace keeping the settings keeps it, as the stores stay.
  const ways = [
    ['the same file opened again', () => actions.openListedWorkspace('/w/plant.json'), '/w/plant.json',
      () => ({ sessions: [['old', true]], backend: [['old', 'paused']], kept: false })],
    ['a new workspace keeping the settings', () => actions.createWorkspace('Line 2', true), null,
      (newId) => ({ sessions: [[newId, false]], backend: [[newId, 'running']], kept: true })],
  ];
  const cases = stages.flatMap((stage) => ways.map((way) => [stage[0], way[0], stage[1], way]));
  // The back end's sessions: id -> running or paused.
  const backend = new Map();
  beforeEach(() => {
    backend.clear();
    backend.set('old', 'paused');
    fake.on('start_monitoring', ({ config }) => backend.set(config.session_id, 'running') && 'ok');
    fake.on('stop_monitoring', ({ sessionId }) => backend.set(sessionId, 'paused') && 'ok');
    fake.on('remove_monitoring_session', ({ sessionId }) => backend.delete(sessionId) && 'ok');
    fake.on('create_inactive_session', ({ config }) => backend.set(config.session_id, 'paused') && 'ok');
  });

  test.each(cases)('%s, then %s, answered within the wait: the resume ends first, then that workspace comes', async (...[, , stage, way]) => {
    const [, replace, path, expected] = way;
    stores.currentWorkspacePath.set('/w/plant.json');
    const { running, goOn, assigned } = await stage();
    const replacing = replace();
    await settle(200);
    // The workspace is not replaced while the resume's call is unanswered.
    expect(get(resume.resumingSessions).has('old')).toBe(true);
    goOn();
    await running;
    await replacing;
    await settle(200);

    const [newId] = started();
    const { sessions, backend: held, kept } = expected(newId);
    expect(get(stores.monitoringSessions).map((x) => [x.session_id, x.isDisconnected])).toEqual(sessions);
    expect(started()).toHaveLength(1);
    expect([...backend]).toEqual(held);
    expect(get(resume.resumingSessions).size).toBe(0);
    expect(window.alert).not.toHaveBeenCalled();
    expect(fake.commands()).not.toContain('save_workspace');
    expect(get(stores.currentWorkspacePath)).toBe(path);
    expect(get(loggers.loggerAssignments).has(newId)).toBe(kept && assigned);
  });

  test('the same file opened again while a resume waits for the device: its session never shows resuming, and a Resume of it works', async () => {
    stores.currentWorkspacePath.set('/w/plant.json');
    const running = resume.resumeSession(OLD);
    await settle();
    const epoch = get(stores.workspaceEpoch);
    // Noted at every change once the file's session is listed again.
    const shownResuming = [];
    const shown = derived([stores.monitoringSessions, resume.resumingSessions, stores.workspaceEpoch], (x) => x);
    const stop = shown.subscribe(([list, resuming, now]) => {
      if (now > epoch && list.some((x) => x.session_id === 'old')) shownResuming.push(resuming.has('old'));
    });
    const opening = actions.openListedWorkspace('/w/plant.json');
    await settle(200);
    answerRead();
    await running;
    await opening;
    await stores.workspaceLoaded();
    await settle(200);
    stop();
    const again = resume.resumeSession(get(stores.monitoringSessions)[0]);
    await settle();
    answerRead();
    await again;

    expect(shownResuming).not.toContain(true);
    expect(ids()).toEqual([started()[1]]);
    expect([...backend]).toEqual([[started()[1], 'running']]);
    expect(get(resume.resumingSessions).size).toBe(0);
    expect(window.alert).not.toHaveBeenCalled();
  });

  // The back end removes 'old' only when the first request to remove it is let through.
  function holdRemovalOfOld() {
    const held = {};
    held.reached = new Promise((reached) => {
      fake.on('remove_monitoring_session', ({ sessionId }) => {
        if (sessionId !== 'old' || held.release) return backend.delete(sessionId) && 'ok';
        reached();
        return new Promise((answer) => (held.release = () => answer(backend.delete('old') && 'ok')));
      });
    });
    return held;
  }

  const removals = {
    'the resume removes the paused session': [() => resume.resumeSession(OLD), () => answerRead()],
    'the user deletes the paused session': [() => stores.removeMonitoringSession('old'), () => {}],
  };
  const replacements = {
    'the same file is opened again': [() => actions.openListedWorkspace('/w/plant.json'), [['old', true]]],
    'a new workspace keeping the settings is made': [() => actions.createWorkspace('Line 2', true), []],
  };
  test.each([
    ['the resume removes the paused session', 'the same file is opened again'],
    ['the user deletes the paused session', 'the same file is opened again'],
    ['the user deletes the paused session', 'a new workspace keeping the settings is made'],
  ])('%s, %s before the back end answers: the sessions are what that workspace holds', async (removal, replacement) => {
    const [remove, goOn] = removals[removal];
    const [replace, sessions] = replacements[replacement];
    fake.on('load_workspace', () => ({ ...structuredClone(FILE), sessions: [{ ...FILE.sessions[0], address_labels: { 1: 'Valve' } }] }));
    const held = holdRemovalOfOld();
    const removing = remove();
    await settle();
    goOn();
    await held.reached;
    // An Open waits for the removal of a session its file holds.
    const replacing = replace();
    await settle(200);
    held.release();
    await replacing;
    await removing;
    await settle(200);

    expect(get(stores.monitoringSessions).map((x) => [x.session_id, x.isDisconnected])).toEqual(sessions);
    expect([...backend]).toEqual(sessions.map(([id]) => [id, 'paused']));
    expect(get(stores.sessionAddressLabels)).toEqual(sessions.length ? { old: { 1: 'Valve' } } : {});
    expect(get(resume.resumingSessions).size).toBe(0);
  });

  test('a copy saved while the logger moves, opened then: its session of the new id stays as the copy holds it', async () => {
    const { running, answerAssign } = await resumeUntilTheLoggerMoves();
    const [newId] = started();
    const copy = { ...structuredClone(FILE), sessions: [...FILE.sessions, { ...FILE.sessions[0], session_id: newId }] };
    fake.on('load_workspace', () => structuredClone(copy));
    const opening = actions.openListedWorkspace('/w/plant_copy.json');
    await settle(200);
    answerAssign('ok');
    await running;
    await opening;
    await settle(200);

    expect(get(stores.monitoringSessions).map((x) => [x.session_id, x.isDisconnected])).toEqual([['old', true], [newId, true]]);
    expect([...backend].sort()).toEqual([['old', 'paused'], [newId, 'paused']].sort());
  });

  test('a register format answered once another file opened is recorded nowhere: that workspace stays unchanged', async () => {
    const withFormat = { ...FILE, sessions: [{ ...FILE.sessions[0], register_configs: [{ address: 0, format: 'Int16' }] }] };
    const other = { ...FILE, name: 'Plant B', loggers: [], logger_assignments: {}, sessions: [{ ...FILE.sessions[0], session_id: 'b1' }] };
    fake.on('load_workspace', ({ filePath }) => structuredClone(filePath === '/w/plant.json' ? withFormat : other));
    fake.on('update_register_format', () => 'ok');
    await actions.openListedWorkspace('/w/plant.json');
    await settle(50);
    let answerFormat;
    fake.on('update_register_format', () => new Promise((resolve) => (answerFormat = () => resolve('ok'))));
    const running = resume.resumeSession(get(stores.monitoringSessions)[0]);
    await settle();
    answerRead();
    await vi.waitFor(() => expect(answerFormat).toBeTypeOf('function'));
    const opening = actions.openListedWorkspace('/w/b.json');
    await settle(20);
    answerFormat();
    await running;
    await opening;
    await stores.workspaceLoaded();
    const { sessionRegisterConfigs } = await import('../../stores/sessionStore.js');
    expect([get(stores.currentWorkspace).name, ids(), get(sessionRegisterConfigs), get(stores.workspaceModified)])
      .toEqual(['Plant B', ['b1'], {}, false]);
  });

  test('a device that fails the resume while the file is opened again: the failure is told, then the file opens; nothing started', async () => {
    let fail;
    fake.on('read_register', () => new Promise((_, reject) => (fail = reject)));
    const running = resume.resumeSession(OLD);
    await settle();
    const opening = actions.openListedWorkspace('/w/plant.json');
    await settle(200);
    fail('Modbus timeout');
    await running;
    await opening;
    await stores.workspaceLoaded();
    expect(window.alert).toHaveBeenCalledTimes(1);
    expect(started()).toEqual([]);
    expect([...backend]).toEqual([['old', 'paused']]);
  });
});
