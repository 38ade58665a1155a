import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { createFakeBridge, settle } from '../testing/fakeBridge.js';
import { requestsOf } from '../testing/loggedRows.js';
import {
  chartedIndexes,
  deviceFromConnection,
  registerConfigsFromRecord,
  registerConfigsRecord,
  unitIdOf,
  withHistoryEntry,
} from '../lib/workspaceDocument.js';

const fake = createFakeBridge();
vi.mock('../lib/bridge.js', () => ({
  invoke: (c, a) => fake.invoke(c, a),
  listen: (e, h) => fake.listen(e, h),
  emit: async () => {},
}));

let s;
let w;
let pings;
let sessions;
let loggers;
let monitoring;
beforeEach(async () => {
  fake.reset();
  fake.on('ping_device', () => ({ success: true, latency_ms: 2, error: null }));
  fake.on('kill_monitoring', () => 'Monitoring killed and cleared');
  fake.on('create_inactive_session', ({ config }) => 'Inactive session created: ' + config.session_id);
  fake.on('create_data_logger', () => 'ok');
  fake.on('assign_job_to_logger', () => 'ok');
  fake.on('list_data_loggers', () => []);
  fake.on('remove_data_logger', () => 'ok');
  fake.on('remove_monitoring_session', () => 'ok');
  fake.on('clear_job_processing_configs', () => 'Job configurations cleared successfully');
  fake.on('get_all_sessions_with_logs', () => []);
  fake.on('save_workspace', ({ workspace, filePath }) => `Workspace '${workspace.name}' saved to ${filePath}`);
  fake.on('update_register_format', () => 'Format updated successfully');
  fake.on('update_register_scaling', () => 'Scaling updated successfully');
  vi.resetModules();
  s = await import('./index.js');
  w = await import('./workspaceStore.js');
  pings = await import('./deviceStore.js');
  sessions = await import('./sessionStore.js');
  loggers = await import('./loggerStore.js');
  monitoring = await import('./monitoringUpdates.js');
  await monitoring.initializeBackendListeners();
  fake.calls.length = 0;
});
// A test's pending auto-save or device ping must not fire into a later test:
// each test has stores of its own, but the timers of an earlier one still run
// on real time.
afterEach(() => {
  w.cleanupAutoSave();
  pings.stopAllDevicePings();
  vi.useRealTimers();
});

const session = (id, changes = {}) => ({
  session_id: id, ip: '10.0.0.1', port: 502, device_id: 3, reg_type: 'coils', start_address: 0,
  count: 8, interval_ms: 500, ...changes,
});

const document = (changes = {}) => ({
  name: 'Plant',
  connections: [
    { id: '10.0.0.1:502:3', name: 'Pump', address: '10.0.0.1', port: 502, formState: { deviceId: 3, quantity: 4 } },
    { id: '10.0.0.2:502:x', name: 'Device 1', address: '10.0.0.2', port: 502 },
  ],
  sessions: [
    { ...session('s1'), saved_logs: [{ direction: 'Tx' }], address_labels: { 0: 'Run' } },
    { ...session('s2'), address_labels: {} },
    { ip: '10.0.0.9' },
  ],
  charts: [{ id: 'monitoring_s1', series: [{ id: 'series_1', job_id: 's1_0' }] }, { id: 'empty' }],
  loggers: [{ id: 'log1', config: { filename: 'f' } }],
  logger_assignments: { s1: 'log1' },
  layout: { sidebar_width: 400, panel_heights: {}, active_tabs: {} },
  ...changes,
});

describe('building the document', () => {
  test('no workspace gives "Untitled Workspace"; a nameless device is written as "Device <id>"', () => {
    s.devices.set([{ id: 5, ip: '10.0.0.7', port: 1502, formState: { deviceId: 5 } }]);
    const doc = s.getCurrentWorkspaceState();
    expect(Object.keys(doc)).toEqual(['name', 'connections', 'sessions', 'charts', 'loggers', 'logger_assignments', 'layout']);
    expect(doc.name).toBe('Untitled Workspace');
    expect(doc.connections[0]).toMatchObject({
      id: '10.0.0.7:1502:5', name: 'Device 5', protocol: 'Tcp', address: '10.0.0.7', port: 1502,
      timeout: { secs: 5, nanos: 0 }, retry_count: 3, addressing_mode: 'ZeroBased', formState: { deviceId: 5 },
    });
    expect(doc.layout).toEqual({ sidebar_width: 320, panel_heights: {}, active_tabs: {} });
  });

  test('a logger without settings gets a default the back end loads again', () => {
    loggers.dataLoggers.set(new Map([['bare', { id: 'bare', createdAt: 1 }]]));
    const [logger] = s.getCurrentWorkspaceState().loggers;
    expect(logger.config).toMatchObject({ rotation: 'None', base_file_path: '.', filename: 'modbus_data', format: 'Csv' });
  });

  test("saved with logs: only the front end's sessions, with its offset and labels, in its order", async () => {
    s.monitoringSessions.set([session('b', { address_offset: 7 }), session('a')]);
    s.setAddressLabel('b', 2, 'Level');
    fake.on('get_all_sessions_with_logs', () => [
      { ...session('a'), saved_logs: [{ direction: 'Rx' }], address_labels: {} },
      { ...session('b'), address_offset: 0, saved_logs: [{ direction: 'Tx' }], address_labels: {} },
      { ...session('gone'), saved_logs: [], address_labels: {} },
    ]);
    const doc = await s.getCurrentWorkspaceStateWithLogs();
    expect(doc.sessions.map((x) => [x.session_id, x.address_offset, x.saved_logs, x.address_labels])).toEqual([
      ['b', 7, [{ direction: 'Tx' }], { 2: 'Level' }],
      ['a', 0, [{ direction: 'Rx' }], {}],
    ]);
  });
});

describe('loading', () => {
  test('devices, paused sessions, labels, charts, loggers, assignments and the sidebar width', async () => {
    await s.loadWorkspace(document(), '/w/plant.json');
    expect(get(s.devices).map((d) => [d.id, d.ip, d.name])).toEqual([[3, '10.0.0.1', 'Pump'], [1, '10.0.0.2', 'Device 1']]);
    expect(get(s.devices)[1].formState).toMatchObject({ deviceId: 1, registerType: 'holding_registers', quantity: 10 });
    expect(get(s.monitoringSessions).map((x) => [x.session_id, x.isDisconnected])).toEqual([['s1', true], ['s2', true]]);
    expect(fake.argsOf('create_inactive_session')[0].savedLogs).toEqual([{ direction: 'Tx' }]);
    expect(get(s.sessionAddressLabels)).toEqual({ s1: { 0: 'Run' } });
    expect(get(s.chartData)).toEqual({ monitoring_s1: [{ id: 'series_1', job_id: 's1_0' }], empty: [] });
    expect([...get(loggers.loggerAssignments)]).toEqual([['s1', 'log1']]);
    expect(get(s.sidebarWidth)).toBe(400);
    expect(get(s.workspaceHistory)[0]).toMatchObject({ name: 'Plant', filePath: '/w/plant.json' });
    expect(get(s.currentWorkspacePath)).toBe('/w/plant.json');
    expect(get(s.workspaceModified)).toBe(false);
  });

  test('one failing session leaves the rest loaded', async () => {
    fake.on('create_inactive_session', ({ config }) => {
      if (config.session_id === 's1') throw 'bad session';
      return 'ok';
    });
    await s.loadWorkspace(document());
    expect(get(s.monitoringSessions).map((x) => x.session_id)).toEqual(['s2']);
    expect(get(loggers.dataLoggers).has('log1')).toBe(true);
  });

  test('a document without the optional parts loads what it has; no path makes no recent entry', async () => {
    await s.loadWorkspace({ name: 'Bare', connections: [], charts: [], layout: {}, sessions: 'nope', loggers: 7 });
    expect(get(s.monitoringSessions)).toEqual([]);
    expect(get(s.workspaceHistory)).toEqual([]);
    expect(get(s.currentWorkspace).name).toBe('Bare');
  });

  test("opening another workspace removes the earlier one's sessions and loggers from the back end", async () => {
    await s.loadWorkspace(document());
    fake.on('list_data_loggers', () => ['log1']);
    fake.calls.length = 0;
    await s.loadWorkspace(document({ sessions: [], loggers: [], logger_assignments: {} }));
    expect(fake.argsOf('remove_monitoring_session').map((a) => a.sessionId).sort()).toEqual(['s1', 's2']);
    expect(fake.argsOf('remove_data_logger')).toEqual([{ loggerId: 'log1' }]);
    expect(get(loggers.dataLoggers).size).toBe(0);
  });
});

// The values the page took for the earlier workspace's loggers reach them
// before the loggers leave the back end; what a logger holds up too long is said.
describe("values taken for the earlier workspace's loggers", () => {
  const owe = (answer) => {
    loggers.loggerAssignments.set(new Map([['s1', 'log1']]));
    fake.on('get_register_processing_config', () => null);
    fake.on('log_register_data_batch', answer);
    monitoring.logSessionValues(session('s1'), [1, 0, 1], 1);
  };

  test.each([
    ['a Clear', () => s.clearWorkspace()],
    ['an Open', () => s.loadWorkspace(document({ sessions: [], loggers: [], logger_assignments: {} }))],
  ])('are logged before %s removes the loggers', async (_, replace) => {
    await s.loadWorkspace(document());
    let answer;
    owe(() => new Promise((resolve) => (answer = resolve)));
    const replaced = replace();
    await settle();
    expect(fake.commands()).not.toContain('remove_data_logger');
    answer([null]);
    await replaced;
    expect(fake.commands().filter((c) => c === 'log_register_data_batch' || c === 'remove_data_logger'))
      .toEqual(['log_register_data_batch', 'remove_data_logger']);
    expect(get(s.notifications)).toEqual([]);
  });

  test('are logged with the register settings they were taken under: an Open clears them after', async () => {
    await s.loadWorkspace(document());
    let cleared = false;
    fake.on('clear_job_processing_configs', () => {
      cleared = true;
      return 'Job configurations cleared successfully';
    });
    fake.on('get_register_processing_config', ({ address }) => (!cleared && address === 0 ? { format: 'Float32' } : null));
    fake.on('process_register_data', ({ rawData }) => ({ register_value: { formatted_value: rawData.join('|'), format: 'Float32' } }));
    const held = [];
    fake.on('log_register_data_batch', () => new Promise((resolve) => held.push(resolve)));
    loggers.loggerAssignments.set(new Map([['s1', 'log1']]));
    const registers = session('s1', { reg_type: 'holding_registers', count: 2 });
    monitoring.logSessionValues(registers, [1, 2], 1); // held on its log call
    monitoring.logSessionValues(registers, [3, 4], 2); // waits its turn behind it
    await settle();
    const opened = s.loadWorkspace(document({ sessions: [], loggers: [], logger_assignments: {} }));
    for (let turn = 0; turn < 2; turn++) {
      await settle(100);
      held.shift()?.([null]);
    }
    await opened;
    const rows = fake.argsOf('log_register_data_batch').flatMap((a) => a.updates.flatMap(requestsOf));
    expect(rows.map((r) => [r.register_value.address, r.register_value.format, r.register_value.formatted_value]))
      .toEqual([[0, 'Float32', '1|2'], [0, 'Float32', '3|4']]);
  });

  // The wait for the values taken ends before the earlier sessions are removed:
  // what it gave up is said all the same.
  test('left unlogged while the earlier sessions are slow to go are said once the Open goes on', async () => {
    vi.useFakeTimers();
    await s.loadWorkspace(document());
    loggers.loggerAssignments.set(new Map([['s1', 'log1']]));
    fake.on('get_register_processing_config', () => null);
    fake.on('log_register_data_batch', ({ updates }) =>
      new Promise((resolve) => setTimeout(() => resolve(updates.map(() => null)), 6000)));
    fake.on('remove_monitoring_session', () => new Promise((resolve) => setTimeout(() => resolve('ok'), 7000)));
    monitoring.logSessionValues(session('s1'), [1, 0, 1], 1);
    await vi.advanceTimersByTimeAsync(0);
    monitoring.logSessionValues(session('s1'), [2, 0, 2], 2);
    const opened = s.loadWorkspace(document({ sessions: [], loggers: [], logger_assignments: {} }));
    await vi.advanceTimersByTimeAsync(8000);
    await opened;
    expect(fake.argsOf('log_register_data_batch').map((a) => a.updates.length)).toEqual([1]);
    expect(get(s.notifications).map((n) => n.message)).toEqual([
      'Up to 6 values taken from the devices could not be logged in time and may not be in the log files.',
    ]);
  });

  test('left unlogged after the wait are said, and the Clear goes on', async () => {
    vi.useFakeTimers();
    await s.loadWorkspace(document());
    owe(() => new Promise(() => {}));
    const cleared = s.clearWorkspace();
    await vi.advanceTimersByTimeAsync(monitoring.FINISH_LOGGING_MS);
    await cleared;
    expect(fake.argsOf('remove_data_logger')).toEqual([{ loggerId: 'log1' }]);
    expect(get(s.notifications).map((n) => [n.type, n.title, n.message])).toEqual([
      ['warning', 'Logging Incomplete', 'Up to 3 values taken from the devices could not be logged in time and may not be in the log files.'],
    ]);
  });
});

describe('register formats and scaling, and charted registers', () => {
  const scaling = { enabled: true, scale_factor: 2, offset: 10, units: '°C' };

  test.each([
    ['nothing set', {}, []],
    ['a format', { 3: { format: 'Float32' } }, [{ address: 3, format: 'Float32' }]],
    ['scaling, by address', { 12: { format: 'UInt16', scaling }, 5: { format: 'Int16' } },
      [{ address: 5, format: 'Int16' }, { address: 12, format: 'UInt16', scaling }]],
  ])('the document field and back: %s', (_, configs, list) => {
    expect(registerConfigsRecord(configs)).toEqual(list);
    expect(registerConfigsFromRecord(list)).toEqual(configs);
  });

  test.each([
    ['missing', undefined], ['not a list', { 3: 'Hex' }],
    ['entries without address or format', [null, { format: 'Hex' }, { address: '3', format: 'Hex' }, { address: 4 }]],
  ])('a session record with its register settings %s restores none', (_, list) => {
    expect(registerConfigsFromRecord(list)).toEqual({});
  });

  test.each([
    ['inside the block', [{ register_address: 100 }, { register_address: 107 }, { register_address: 100 }], [0, 7]],
    ['outside it', [{ register_address: 99 }, { register_address: 108 }], []],
    ['no series', undefined, []],
  ])('charted registers of a series list %s', (_, series, indexes) => {
    expect(chartedIndexes(session('s', { start_address: 100 }), series)).toEqual(indexes);
  });

  test('saved only for sessions that have some, with and without logs; a change marks the workspace', async () => {
    await s.loadWorkspace(document({ sessions: [], loggers: [], logger_assignments: {} }), '/w/plant.json');
    s.monitoringSessions.set([session('a'), session('b')]);
    sessions.setRegisterConfig('a', 4, { scaling });
    expect(get(s.workspaceModified)).toBe(true);
    const [a, b] = s.getCurrentWorkspaceState().sessions;
    expect(a.register_configs).toEqual([{ address: 4, format: 'UInt16', scaling }]);
    expect('register_configs' in b).toBe(false);
    const withLogs = await s.getCurrentWorkspaceStateWithLogs();
    expect(withLogs.sessions.map((x) => x.register_configs)).toEqual([a.register_configs, undefined]);
  });

  test('opened: sent to the back end for the restored session, kept for the next save; a refused one is left out', async () => {
    fake.on('update_register_format', ({ address }) => {
      if (address === 7) throw 'bad format';
      return 'ok';
    });
    const sessionsOf = (list) => [
      { ...session('s1'), register_configs: list },
      { ...session('s2', { start_address: 100 }) },
    ];
    await s.loadWorkspace(document({
      sessions: sessionsOf([{ address: 2, format: 'Int16' }, { address: 7, format: 'Hex' }, { address: 5, format: 'UInt16', scaling }]),
      charts: [
        { id: 'monitoring_s1', series: [{ register_address: 5 }, { register_address: 2 }] },
        { id: 'monitoring_s2', series: [{ register_address: 3 }] },
      ],
    }), '/w/plant.json');
    expect(fake.argsOf('update_register_format').map((a) => [a.jobId, a.address, a.newFormat]))
      .toEqual([['s1', 2, 'Int16'], ['s1', 5, 'UInt16'], ['s1', 7, 'Hex']]);
    expect(fake.argsOf('update_register_scaling')).toEqual([{ jobId: 's1', address: 5, scalingConfig: scaling }]);
    expect(get(sessions.sessionRegisterConfigs)).toEqual({ s1: { 2: { format: 'Int16' }, 5: { format: 'UInt16', scaling } } });
    expect(s.getCurrentWorkspaceState().sessions.find((x) => x.session_id === 's1').register_configs)
      .toEqual([{ address: 2, format: 'Int16' }, { address: 5, format: 'UInt16', scaling }]);
    // Their series' registers are charted; a series outside a session's block is not.
    expect(Object.fromEntries(Object.entries(get(s.sessionTrackedAddresses)).map(([id, set]) => [id, [...set].sort()])))
      .toEqual({ s1: [2, 5] });
    expect(get(s.workspaceModified)).toBe(false);
  });
});

test.each([
  ['10.0.0.1:502:3', 3], ['10.0.0.1:502:0', 1], ['10.0.0.1:502:x', 1], ['10.0.0.1:502:12abc', 12], ['10.0.0.1:502', 1],
])('unit id of connection %s is %i', (id, unit) => expect(unitIdOf(id)).toBe(unit));

test('a device from a connection keeps the name given; a saved device survives a round trip', () => {
  const device = deviceFromConnection({ id: '1.2.3.4:502:9', address: '1.2.3.4', port: 502, name: 'Device 9' });
  expect(device).toMatchObject({ id: 9, name: 'Device 9', formState: { deviceId: 9 } });
});

describe('unsaved changes and auto-save', () => {
  const withFile = async () => {
    await s.loadWorkspace(document({ sessions: [], loggers: [], logger_assignments: {} }), '/w/plant.json');
    fake.calls.length = 0;
  };

  test('opening a file, latencies and monitoring updates are no change', async () => {
    vi.useFakeTimers();
    await withFile();
    s.updateDeviceLatency(get(s.devices)[0], 40);
    s.monitoringSessions.update((list) => list.map((x) => ({ ...x, pollCount: 1 })));
    await vi.advanceTimersByTimeAsync(5000);
    expect(get(s.workspaceModified)).toBe(false);
    expect(fake.commands()).not.toContain('save_workspace');
  });

  test('a burst of changes gives one save 2000 ms after the last', async () => {
    vi.useFakeTimers();
    await withFile();
    s.addDevice({ id: 8, ip: '10.0.0.8', port: 502 });
    await vi.advanceTimersByTimeAsync(1500);
    s.sidebarWidth.set(350);
    expect(get(s.workspaceModified)).toBe(true);
    await vi.advanceTimersByTimeAsync(1999);
    expect(fake.argsOf('save_workspace')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    const saves = fake.argsOf('save_workspace');
    expect(saves).toHaveLength(1);
    expect(saves[0].filePath).toBe('/w/plant.json');
    expect(saves[0].workspace.name).toBe('Plant');
    expect(saves[0].workspace.connections.map((c) => c.id)).toContain('10.0.0.8:502:8');
    expect(get(s.workspaceModified)).toBe(false);
  });

  test('a label change marks the workspace', async () => {
    await withFile();
    s.setAddressLabel('s1', 0, 'Valve');
    expect(get(s.workspaceModified)).toBe(true);
  });

  test('without a file, or with auto-save off, a change is marked but not saved', async () => {
    vi.useFakeTimers();
    s.addDevice({ id: 8, ip: '10.0.0.8', port: 502 });
    expect(get(s.workspaceModified)).toBe(true);
    await withFile();
    s.setAutoSaveEnabled(false);
    s.sidebarWidth.set(300);
    await vi.advanceTimersByTimeAsync(3000);
    expect(get(s.workspaceModified)).toBe(true);
    expect(fake.commands()).not.toContain('save_workspace');
  });

  test('switching auto-save off while a save is pending: the timer does nothing', async () => {
    vi.useFakeTimers();
    await withFile();
    s.sidebarWidth.set(300);
    s.toggleAutoSave();
    await vi.advanceTimersByTimeAsync(3000);
    expect(fake.commands()).not.toContain('save_workspace');
  });

  test('a failed auto-save keeps the mark', async () => {
    vi.useFakeTimers();
    await withFile();
    fake.on('save_workspace', () => { throw 'disk full'; });
    s.sidebarWidth.set(300);
    await vi.advanceTimersByTimeAsync(2000);
    await settle();
    expect(fake.argsOf('save_workspace')).toHaveLength(1);
    expect(get(s.workspaceModified)).toBe(true);
    expect(get(s.autoSaveInProgress)).toBe(false);
  });

  test('a change made while a save runs stays marked', async () => {
    await withFile();
    let finish;
    fake.on('save_workspace', () => new Promise((r) => (finish = r)));
    const saving = s.saveWorkspaceToPath('/w/plant.json');
    await settle();
    s.sidebarWidth.set(500);
    finish('saved');
    await saving;
    expect(get(s.workspaceModified)).toBe(true);
  });

  // What a close waits for before the program ends: no save is cut off mid-write.
  test('an auto-save being written, and a save asked while it is, are under way until the last has ended', async () => {
    vi.useFakeTimers();
    await withFile();
    const written = [];
    fake.on('save_workspace', () => new Promise((answer) => written.push(answer)));
    s.sidebarWidth.set(300);
    await vi.advanceTimersByTimeAsync(2000);
    await settle();
    expect(written).toHaveLength(1);
    expect(s.saveUnderWay()).toBe(true);
    let ended = false;
    s.savesEnded().then(() => (ended = true));
    const asked = s.savingWorkspace(() => s.saveWorkspaceToPath());
    written[0]('saved');
    await settle();
    expect(written).toHaveLength(2);
    expect(ended).toBe(false);
    written[1]('saved');
    await asked;
    await settle();
    expect(ended).toBe(true);
    expect(s.saveUnderWay()).toBe(false);
  });

  test('clearing with no sessions sends no kill; the stores empty and the mark clears', async () => {
    s.addDevice({ id: 8, ip: '10.0.0.8', port: 502 });
    await s.clearWorkspace();
    expect(fake.commands()).not.toContain('kill_monitoring');
    expect(get(s.devices)).toEqual([]);
    expect(get(s.workspaceModified)).toBe(false);
  });
});

test('the recent list: one entry per path, newest first, at most 10', () => {
  let history = [];
  for (let i = 0; i < 11; i++) history = withHistoryEntry(history, `w${i}`, `/p${i}`, new Date(i * 1000));
  history = withHistoryEntry(history, 'again', '/p5', new Date(99000));
  expect(history).toHaveLength(10);
  expect(history[0]).toEqual({ name: 'again', filePath: '/p5', lastOpened: '1970-01-01T00:01:39.000Z' });
  expect(history.map((h) => h.filePath)).not.toContain('/p0');
  expect(history.filter((h) => h.filePath === '/p5')).toHaveLength(1);
});

test('start-up opens the startup workspace with its file and reads the auto-save setting', async () => {
  fake.on('load_startup_workspace', () => document({ sessions: [], loggers: [], logger_assignments: {} }));
  fake.on('get_startup_workspace', () => '/w/start.json');
  fake.on('is_auto_save_enabled', () => false);
  const seen = [];
  await s.runWorkspaceStartup((event) => seen.push(event));
  await settle();
  expect(get(s.currentWorkspacePath)).toBe('/w/start.json');
  expect(get(s.autoSaveEnabled)).toBe(false);
  expect(seen[0].isStartup).toBe(true);
});
