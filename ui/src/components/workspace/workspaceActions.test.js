import { afterEach, beforeEach, describe, expect, onTestFinished, test, vi } from 'vitest';
import { FORMAT_CONFIG } from '../../lib/dataFormats.js';
import { WAIT_AT_MOST_MS } from '../../lib/underWay.js';
import { get } from 'svelte/store';
import { createFakeBridge, settle } from '../../testing/fakeBridge.js';

const fake = createFakeBridge();
const dialogAnswers = [];
const dialogCalls = [];
const answerDialog = async (kind, options) => {
  dialogCalls.push([kind, options]);
  const answer = dialogAnswers.shift();
  if (answer instanceof Error) throw answer;
  return answer ?? null;
};
vi.mock('../../lib/bridge.js', () => ({
  invoke: (c, a) => fake.invoke(c, a),
  listen: (e, h) => fake.listen(e, h),
  emit: async () => {},
  dialog: { open: (o) => answerDialog('open', o), save: (o) => answerDialog('save', o), message: async () => {} },
}));

const session = (id, changes = {}) => ({
  session_id: id, ip: '10.0.0.1', port: 502, device_id: 3, reg_type: 'holding_registers', start_address: 0,
  count: 4, interval_ms: 500, ...changes,
});

const files = new Map();
const writeFile = ({ workspace, filePath }) => {
  files.set(filePath, structuredClone(workspace));
  return `Workspace '${workspace.name}' saved to ${filePath}`;
};
let s;
let a;
let pings;
beforeEach(async () => {
  fake.reset();
  files.clear();
  dialogAnswers.length = 0;
  dialogCalls.length = 0;
  fake.on('ping_device', () => ({ success: true, latency_ms: 1, error: null }));
  fake.on('kill_monitoring', () => 'ok');
  fake.on('list_data_loggers', () => []);
  fake.on('remove_monitoring_session', () => 'ok');
  fake.on('clear_job_processing_configs', () => 'Job configurations cleared successfully');
  fake.on('create_inactive_session', () => 'ok');
  fake.on('get_all_sessions_with_logs', () => [{ ...session('s1'), saved_logs: [{ direction: 'Tx' }], address_labels: {} }]);
  fake.on('set_startup_workspace', () => null);
  fake.on('create_new_workspace', ({ name }) => ({
    name, connections: [], sessions: [], charts: [], loggers: [], logger_assignments: {},
    layout: { sidebar_width: 300, panel_heights: {}, active_tabs: {} },
  }));
  fake.on('save_workspace', writeFile);
  fake.on('load_workspace', ({ filePath }) => {
    if (!files.has(filePath)) throw `Workspace file does not exist: "${filePath}"`;
    return structuredClone(files.get(filePath));
  });
  vi.resetModules();
  s = await import('../../stores/index.js');
  a = await import('./workspaceActions.js');
  pings = await import('../../stores/deviceStore.js');
  const monitoring = await import('../../stores/monitoringUpdates.js');
  await monitoring.initializeBackendListeners();
  fake.calls.length = 0;
});
// Each added device pings every 5 s (real time, outside the fake-timer
// cases): left running, a slow case would count another case's ping.
afterEach(() => pings.stopAllDevicePings());

const startWorkspace = async (name = 'Plant A') => {
  s.monitoringSessions.set([session('s1', { isDisconnected: true })]);
  await a.createWorkspace(name, true);
  await settle();
};

describe('saving', () => {
  test('a workspace without a file proposes its name; cancelling changes nothing', async () => {
    await startWorkspace();
    expect(await a.saveWorkspace()).toBeNull();
    expect(dialogCalls).toEqual([['save', {
      title: 'Save Workspace', defaultPath: 'Plant A.json', filters: [{ name: 'Workspace Files', extensions: ['json'] }],
    }]]);
    expect(fake.commands()).not.toContain('save_workspace');
    expect(get(s.workspaceModified)).toBe(true);
    expect(get(s.currentWorkspacePath)).toBeNull();
  });

  test('a failing dialog counts as cancelled', async () => {
    await startWorkspace();
    dialogAnswers.push(new Error('no display'));
    expect(await a.saveWorkspace()).toBeNull();
    expect(fake.commands()).not.toContain('save_workspace');
  });

  test('Save and Save As write the same document, with traffic logs; the copy becomes the current file', async () => {
    await startWorkspace();
    dialogAnswers.push('/w/plant.json');
    expect(await a.saveWorkspace()).toEqual({ name: 'Plant A', path: '/w/plant.json', fastSave: false });
    expect(get(s.workspaceModified)).toBe(false);

    dialogAnswers.push('/w/copy.json');
    expect(await a.saveWorkspaceAs()).toEqual({ name: 'Plant A', path: '/w/copy.json' });
    expect(dialogCalls[1][1]).toMatchObject({ title: 'Save Workspace As', defaultPath: 'Plant A_copy.json' });
    expect(files.get('/w/copy.json')).toEqual(files.get('/w/plant.json'));
    expect(files.get('/w/copy.json').sessions[0].saved_logs).toEqual([{ direction: 'Tx' }]);
    expect(get(s.currentWorkspacePath)).toBe('/w/copy.json');
    expect(get(s.workspaceHistory).map((h) => h.filePath)).toEqual(['/w/copy.json', '/w/plant.json']);

    // With a file, Save asks nothing.
    expect(await a.saveWorkspace()).toMatchObject({ path: '/w/copy.json' });
    expect(dialogCalls).toHaveLength(2);
  });

  test('a refused save throws the back end text and keeps the mark', async () => {
    await startWorkspace();
    fake.on('save_workspace', () => { throw 'Cannot save invalid workspace: Session s1 has count 0'; });
    dialogAnswers.push('/w/plant.json');
    await expect(a.saveWorkspace()).rejects.toBe('Cannot save invalid workspace: Session s1 has count 0');
    expect(get(s.workspaceModified)).toBe(true);
    expect(get(s.currentWorkspacePath)).toBeNull();
  });
});

describe('the recent list', () => {
  // Recent list, newest first: c, b, gone, a.
  const listFiles = () => {
    for (const name of ['a', 'b', 'c']) files.set(`/w/${name}.json`, { name, connections: [], charts: [], layout: {} });
    for (const name of ['a', 'gone', 'b', 'c']) s.addToWorkspaceHistory(name, `/w/${name}.json`);
  };
  const recent = () => get(s.workspaceHistory).map((h) => h.filePath);

  test('opening a listed file moves it to the front', async () => {
    listFiles();
    expect(await a.openListedWorkspace('/w/b.json')).toMatchObject({ path: '/w/b.json', workspace: { name: 'b' } });
    await settle();
    expect(get(s.currentWorkspace).name).toBe('b');
    expect(recent()).toEqual(['/w/b.json', '/w/c.json', '/w/gone.json', '/w/a.json']);
  });

  test('a file deleted meanwhile fails with the back end text and drops out; nothing else changes', async () => {
    listFiles();
    await a.openListedWorkspace('/w/a.json');
    await settle();
    const before = { workspace: get(s.currentWorkspace), path: get(s.currentWorkspacePath) };
    await expect(a.openListedWorkspace('/w/gone.json')).rejects.toBe('Workspace file does not exist: "/w/gone.json"');
    expect({ workspace: get(s.currentWorkspace), path: get(s.currentWorkspacePath) }).toEqual(before);
    expect(recent()).toEqual(['/w/a.json', '/w/c.json', '/w/b.json']);
  });

  test('Open: cancelled does nothing; a chosen file loads and heads the list', async () => {
    files.set('/w/a.json', { name: 'a', connections: [], charts: [], layout: {} });
    expect(await a.openWorkspace()).toBeNull();
    expect(dialogCalls[0]).toEqual(['open', {
      title: 'Load Workspace', multiple: false, directory: false, filters: [{ name: 'Workspace Files', extensions: ['json'] }],
    }]);
    dialogAnswers.push('/w/a.json');
    const opened = await a.openWorkspace();
    expect(opened).toMatchObject({ path: '/w/a.json', workspace: { name: 'a' } });
    await settle();
    expect(get(s.currentWorkspacePath)).toBe('/w/a.json');
    expect(get(s.workspaceModified)).toBe(false);
    expect(get(s.workspaceHistory)[0]).toMatchObject({ name: 'a', filePath: '/w/a.json' });
  });
});

describe('opening a file after another', () => {
  // Both files hold session s1; only the first labels its registers.
  const twoFiles = () => {
    const file = (name, labels) => ({
      name, connections: [], charts: [], layout: {},
      sessions: [{ ...session('s1'), ...(labels && { address_labels: labels }) }],
    });
    files.set('/w/labelled.json', file('labelled', { 0: 'Temp' }));
    files.set('/w/plain.json', file('plain'));
  };
  const openings = [
    ['from the dialog', (path) => (dialogAnswers.push(path), a.openWorkspace())],
    ['from the recent or listed files', (path) => a.openListedWorkspace(path)],
  ];

  test.each(openings)('%s shows and saves only the labels of its own file', async (_, open) => {
    twoFiles();
    await open('/w/labelled.json');
    await settle();
    expect(get(s.sessionAddressLabels)).toEqual({ s1: { 0: 'Temp' } });

    await open('/w/plain.json');
    await settle();
    expect(get(s.sessionAddressLabels)).toEqual({});
    await a.saveWorkspace();
    expect(files.get('/w/plain.json').sessions.map((x) => x.address_labels)).toEqual([{}]);
  });
});

describe("opening a file gives its sessions exactly the file's register settings", () => {
  // The back end's register settings by "session:address", changed when a
  // command is carried out: `delays` ms after it was sent (at once when none).
  let backend;
  let delays;
  const later = (command, apply) => (args) =>
    new Promise((resolve) => setTimeout(() => resolve(apply(args)), delays[command] ?? 0));
  const entry = ({ jobId, address }) => backend.get(`${jobId}:${address}`) ?? { format: 'UInt16' };
  const change = (args, part) => backend.set(`${args.jobId}:${args.address}`, { ...entry(args), ...part });
  beforeEach(() => {
    vi.useFakeTimers();
    backend = new Map();
    delays = {};
    fake.on('update_register_label', later('update_register_label', (x) => change(x, x.label ? { label: x.label } : { label: undefined })));
    fake.on('update_register_format', later('update_register_format', (x) => change(x, { format: x.newFormat })));
    fake.on('update_register_scaling', later('update_register_scaling', (x) => change(x, { scaling: x.scalingConfig })));
    fake.on('clear_job_processing_configs', later('clear_job_processing_configs', ({ jobId }) => {
      for (const key of [...backend.keys()]) if (key.startsWith(jobId + ':')) backend.delete(key);
    }));
    fake.on('get_register_processing_config', (x) => backend.get(`${x.jobId}:${x.address}`) ?? null);
  });
  afterEach(() => {
    s.cleanupAutoSave();
    vi.useRealTimers();
  });
  const settled = () => vi.advanceTimersByTimeAsync(1000);
  const settingsOf = (id) => Object.fromEntries([...backend].filter(([k]) => k.startsWith(id + ':')).map(([k, v]) => [k, JSON.parse(JSON.stringify(v))]));

  // Session sess_same, holding registers 40101..40104; "Save As" copies hold the same id.
  const sameId = session('sess_same', { start_address: 100 });
  const plain = { name: 'Copy', connections: [], charts: [], layout: {}, sessions: [{ ...sameId, address_labels: {} }] };
  const ownSettings = {
    ...plain,
    name: 'Own',
    sessions: [{ ...sameId, address_labels: { 1: 'Pump' }, register_configs: [{ address: 101, format: 'Int16' }] }],
  };
  // What the view sends when the user types a label on 40101 and picks Hexadecimal.
  async function userSetsRegister100() {
    s.setAddressLabel('sess_same', 0, 'Typed');
    sessions.setRegisterConfig('sess_same', 100, { format: 'Hex' });
    const sent = Promise.all([
      backendApi.updateRegisterLabel('sess_same', 100, 'Typed'),
      backendApi.updateRegisterFormat('sess_same', 100, 'Hex', FORMAT_CONFIG),
    ]);
    await settled();
    await sent;
  }
  // A fresh page: the stores start empty, the back end keeps its settings.
  async function reloadPage() {
    s.cleanupAutoSave();
    vi.resetModules();
    s = await import('../../stores/index.js');
    a = await import('./workspaceActions.js');
    sessions = await import('../../stores/sessionStore.js');
    backendApi = await import('../../lib/backendApi.js');
    await (await import('../../stores/monitoringUpdates.js')).initializeBackendListeners();
  }
  const ways = {
    'the dialog': (path) => (dialogAnswers.push(path), a.openWorkspace()),
    'the recent or listed files': (path) => a.openListedWorkspace(path),
    'the startup workspace': async (path) => {
      fake.on('load_startup_workspace', () => structuredClone(files.get(path)));
      fake.on('get_startup_workspace', () => path);
      fake.on('is_auto_save_enabled', () => true);
      await reloadPage();
      return s.runWorkspaceStartup();
    },
  };
  let sessions;
  let backendApi;
  beforeEach(async () => {
    sessions = await import('../../stores/sessionStore.js');
    backendApi = await import('../../lib/backendApi.js');
  });

  const expected = {
    none: { backend: {}, labels: undefined, configs: undefined, saved: [{}, undefined] },
    own: {
      backend: { 'sess_same:101': { format: 'Int16' } },
      labels: { 1: 'Pump' },
      configs: { 101: { format: 'Int16' } },
      saved: [{ 1: 'Pump' }, [{ address: 101, format: 'Int16' }]],
    },
  };
  const cases = Object.keys(ways).flatMap((way) => [
    [way, 'another file holding none', plain, 'none'],
    [way, 'another file holding its own', ownSettings, 'own'],
  ]).concat([['the dialog', 'the same file again, unsaved edits and all', null, 'none']]);

  test.each(cases)('through %s, %s', async (way, _, second, want) => {
    files.set('/w/first.json', structuredClone(plain));
    if (second) files.set('/w/second.json', structuredClone(second));
    const secondPath = second ? '/w/second.json' : '/w/first.json';
    await ways['the dialog']('/w/first.json');
    await settled();
    await userSetsRegister100();
    expect(settingsOf('sess_same')).toEqual({ 'sess_same:100': { format: 'Hex', label: 'Typed' } });

    await ways[way](secondPath);
    await settled();
    expect(settingsOf('sess_same')).toEqual(expected[want].backend);
    expect(get(s.sessionAddressLabels).sess_same).toEqual(expected[want].labels);
    expect(get(sessions.sessionRegisterConfigs).sess_same).toEqual(expected[want].configs);
    expect(get(s.currentWorkspacePath)).toBe(secondPath);
    await a.saveWorkspace();
    const [saved] = files.get(secondPath).sessions;
    expect([saved.address_labels, saved.register_configs]).toEqual(expected[want].saved);
  });

  test('the clearing waits for a setting on its way, and the file is applied after it', async () => {
    files.set('/w/first.json', structuredClone(plain));
    files.set('/w/second.json', structuredClone(ownSettings));
    await ways['the dialog']('/w/first.json');
    await settled();
    // The view sends a label the back end carries out slowly; the user opens the other file meanwhile.
    delays = { update_register_label: 300, clear_job_processing_configs: 100 };
    fake.calls.length = 0;
    const view = sessions.registerSettingsWriter();
    const typed = view.label('sess_same', 101, 'Typed');
    const opening = ways['the dialog']('/w/second.json');
    await settled();
    await opening;
    // A view made before the open writes nothing more, however late it tries.
    expect(view.current()).toBe(false);
    await expect(view.format('sess_same', 100, 'Hex', FORMAT_CONFIG)).rejects.toThrow();
    await settled();
    await typed;
    expect(settingsOf('sess_same')).toEqual({ 'sess_same:101': { format: 'Int16' } });
    const order = fake.calls.map(([c]) => c).filter((c) => /register|clear_job/.test(c));
    expect(order).toEqual(['update_register_label', 'clear_job_processing_configs', 'update_register_format']);
    expect(fake.calls.findIndex(([c]) => c === 'clear_job_processing_configs'))
      .toBeLessThan(fake.calls.findIndex(([c]) => c === 'create_inactive_session'));
  });

  test('a file opened while another still loads: only the later one is applied', async () => {
    files.set('/w/first.json', structuredClone({ ...ownSettings, sessions: [{ ...ownSettings.sessions[0], register_configs: [{ address: 100, format: 'Hex' }] }] }));
    files.set('/w/second.json', structuredClone(plain));
    delays = { update_register_format: 50 };
    await ways['the dialog']('/w/first.json');
    await vi.advanceTimersByTimeAsync(10);
    const opening = ways['the dialog']('/w/second.json');
    await settled();
    await opening;
    await settled();
    expect(settingsOf('sess_same')).toEqual({});
    expect(get(s.monitoringSessions).map((x) => x.session_id)).toEqual(['sess_same']);
    expect(get(s.sessionAddressLabels)).toEqual({});
    expect(get(sessions.sessionRegisterConfigs)).toEqual({});
  });

  test('a new workspace keeping settings keeps them, here and in the back end', async () => {
    files.set('/w/first.json', structuredClone(plain));
    await ways['the dialog']('/w/first.json');
    await settled();
    await userSetsRegister100();
    fake.calls.length = 0;
    await a.createWorkspace('Line 2', true);
    await settled();
    expect(fake.commands()).not.toContain('clear_job_processing_configs');
    expect(settingsOf('sess_same')).toEqual({ 'sess_same:100': { format: 'Hex', label: 'Typed' } });
    expect(get(s.sessionAddressLabels).sess_same).toEqual({ 0: 'Typed' });
    expect(get(sessions.sessionRegisterConfigs).sess_same).toEqual({ 100: { format: 'Hex' } });
  });
});

describe('a new workspace', () => {
  test('keeping settings while a session runs changes no store and sends nothing', async () => {
    s.monitoringSessions.set([session('s1'), session('s2', { isDisconnected: true, address_offset: 2 })]);
    await a.createWorkspace('Line 2', true);
    await settle();
    expect(fake.commands()).toEqual(['create_new_workspace']);
    expect(get(s.monitoringSessions).map((x) => [x.session_id, !!x.isDisconnected])).toEqual([['s1', false], ['s2', true]]);
    expect(get(s.currentWorkspace)).toMatchObject({ name: 'Line 2' });
    expect(get(s.currentWorkspace).sessions.map((x) => x.session_id)).toEqual(['s1', 's2']);
    expect(get(s.workspaceModified)).toBe(true);
  });

  test('keeping settings with every session paused brings devices and sessions back paused', async () => {
    s.devices.set([{ id: 3, ip: '10.0.0.1', port: 502, name: 'Pump', latency: 4 }]);
    s.monitoringSessions.set([session('s1', { isDisconnected: true, address_offset: 2 })]);
    s.setAddressLabel('s1', 1, 'Flow');
    await a.createWorkspace('Line 2', true);
    await settle(60);
    expect(get(s.sessionAddressLabels)).toEqual({ s1: { 1: 'Flow' } });
    const config = fake.argsOf('create_inactive_session')[0];
    expect(config.config).toMatchObject({ session_id: 's1', address_offset: 2 });
    expect(config.savedLogs).toEqual([]);
    expect(get(s.devices).map((d) => [d.id, d.name])).toEqual([[3, 'Pump']]);
    expect(get(s.monitoringSessions).map((x) => [x.session_id, x.isDisconnected, x.address_offset])).toEqual([['s1', true, 2]]);
    expect(get(s.workspaceModified)).toBe(true);
    expect(get(s.currentWorkspacePath)).toBeNull();
  });

  test('without settings the views empty', async () => {
    s.devices.set([{ id: 3, ip: '10.0.0.1', port: 502 }]);
    s.monitoringSessions.set([session('s1')]);
    await a.createWorkspace('Empty', false);
    await settle(60);
    expect(get(s.devices)).toEqual([]);
    expect(get(s.monitoringSessions)).toEqual([]);
    expect(get(s.currentWorkspace).name).toBe('Empty');
  });
});

describe('an Open, New or Clear asked while an earlier one waits for the back end', () => {
  const file = (name) => ({ name, connections: [], charts: [], layout: {}, sessions: [] });
  beforeEach(async () => {
    for (const name of ['a', 'b', 'c']) files.set(`/w/${name}.json`, file(`Plant ${name.toUpperCase()}`));
    await a.openListedWorkspace('/w/a.json');
    await settle();
  });
  // Holds the next call of `command` until the function answered lets it through.
  const holdNext = (command) => {
    const { invoke } = fake;
    let release;
    const released = new Promise((resolve) => (release = resolve));
    fake.invoke = async (name, args) => {
      if (name !== command) return invoke(name, args);
      fake.invoke = invoke;
      await released;
      return invoke(name, args);
    };
    return () => release();
  };
  const outcomeOf = (work) => work.then(() => 'done', (error) => String(error?.message ?? error));
  const dropped = 'Another workspace was asked for after this one: this one was dropped';

  // The earlier ask, held at one of its calls: [way, call held, ask, the workspace and file it makes].
  const earlier = [
    ['an Open from the dialog', 'load_workspace', () => (dialogAnswers.push('/w/b.json'), a.openWorkspace()), 'Plant B', '/w/b.json'],
    ['a recent file', 'load_workspace', () => a.openListedWorkspace('/w/b.json'), 'Plant B', '/w/b.json'],
    ['a New', 'create_new_workspace', () => a.createWorkspace('Fresh', false), 'Fresh', null],
  ];
  // Refuses a New named 'Line 2' only.
  const refuseLine2 = () => {
    const made = ({ name }) => ({ name, connections: [], sessions: [], charts: [], layout: {} });
    fake.on('create_new_workspace', (args) => { if (args.name === 'Line 2') throw 'disk full'; return made(args); });
  };
  // What the user asks for meanwhile: [way, ask, its outcome, the workspace and file that then stay].
  // One that fails leaves the earlier one's workspace to come.
  const later = [
    ['an Open of another file', () => a.openListedWorkspace('/w/c.json'), 'done', 'Plant C', '/w/c.json'],
    ['a New', () => a.createWorkspace('Line 2', false), 'done', 'Line 2', null],
    ['a Clear', () => a.clearCurrentWorkspace(), 'done', undefined, null],
    ['an Open of a missing recent file', () => a.openListedWorkspace('/w/missing.json'), 'Workspace file does not exist: "/w/missing.json"'],
    ['a New the back end refuses', () => (refuseLine2(), a.createWorkspace('Line 2', false)), 'disk full'],
  ];
  test.each(earlier.flatMap((e) => later.map((l) => [e[0], l[0], e, l])))(
    '%s answered after %s came: the last one put in place stays, and what the user made since',
    async (_, __, [, held, askEarlier, earlierName, earlierPath], [, askLater, outcome, name, path]) => {
      const release = holdNext(held);
      const first = outcomeOf(askEarlier());
      await settle();
      expect(await outcomeOf(askLater())).toBe(outcome);
      const laterWins = outcome === 'done';
      await settle(60);
      s.addDevice({ id: 7, ip: '10.0.0.7', port: 502, name: 'Added' });
      release();
      expect(await first).toBe(laterWins ? dropped : 'done');
      await settle(60);
      expect([get(s.currentWorkspace)?.name, get(s.currentWorkspacePath), get(s.devices).map((d) => d.name)])
        .toEqual(laterWins ? [name, path, ['Added']] : [earlierName, earlierPath, []]);
      expect(get(s.workspaceHistory).map((h) => h.filePath).includes('/w/b.json')).toBe(earlierPath === '/w/b.json' && !laterWins);
    },
  );

  // An ask whose file is never read must not hold an earlier one for ever
  // (nor the menu it keeps busy): a third put in place drops it at once.
  test('an Open answered while a later one is never read, once a third is put in place, is dropped', async () => {
    files.set('/w/d.json', file('Plant D'));
    const releaseFirst = holdNext('load_workspace');
    const first = outcomeOf(a.openListedWorkspace('/w/b.json'));
    await settle();
    holdNext('load_workspace'); // never answered
    outcomeOf(a.openListedWorkspace('/w/c.json'));
    await settle();
    expect(await outcomeOf(a.openListedWorkspace('/w/d.json'))).toBe('done');
    releaseFirst();
    expect(await first).toBe(dropped);
    expect(get(s.currentWorkspace).name).toBe('Plant D');
  });

  // Both Opens held at the file read; the earlier is answered first. The
  // later one's answer decides it at once, a refusal too: the earlier is not
  // held for the wait meant for an ask never answered.
  test.each([
    ['put in place: the earlier is dropped', '/w/c.json', [dropped, 'done', 'Plant C']],
    ['refused: the earlier comes', '/w/missing.json', ['done', 'Workspace file does not exist: "/w/missing.json"', 'Plant B']],
  ])('an Open answered while a later one is still read waits for it; the later %s, at once', async (_, laterPath, expected) => {
    vi.useFakeTimers();
    onTestFinished(() => vi.useRealTimers());
    const releaseFirst = holdNext('load_workspace');
    const first = outcomeOf(a.openListedWorkspace('/w/b.json'));
    await settle();
    const releaseSecond = holdNext('load_workspace');
    const second = outcomeOf(a.openListedWorkspace(laterPath));
    await settle();
    releaseFirst();
    await vi.advanceTimersByTimeAsync(100);
    expect(get(s.currentWorkspace).name).toBe('Plant A');
    releaseSecond();
    await vi.advanceTimersByTimeAsync(100);
    expect(get(s.currentWorkspace).name).toBe(expected[2]);
    expect([await first, await second]).toEqual(expected.slice(0, 2));
  });

  // Three Opens or News held at their first back-end call; the first is
  // answered while both later ones are undecided, and these are refused in
  // either order: the first waits for both, then comes.
  test.each([
    ['the second refused before the third', [1, 2]],
    ['the third refused before the second', [2, 1]],
  ])('an Open answered before two later asks are refused comes: %s', async (_, refusals) => {
    refuseLine2();
    const asks = [
      ['load_workspace', () => a.openListedWorkspace('/w/b.json')],
      ['load_workspace', () => a.openListedWorkspace('/w/missing.json')],
      ['create_new_workspace', () => a.createWorkspace('Line 2', false)],
    ];
    const held = [];
    for (const [command, ask] of asks) {
      const release = holdNext(command);
      held.push({ release, outcome: outcomeOf(ask()) });
      await settle();
    }
    for (const i of [0, ...refusals]) {
      expect(get(s.currentWorkspace).name).toBe('Plant A');
      held[i].release();
      await settle(60);
    }
    expect(await Promise.all(held.map(({ outcome }) => outcome)))
      .toEqual(['done', 'Workspace file does not exist: "/w/missing.json"', 'disk full']);
    expect([get(s.currentWorkspace).name, get(s.currentWorkspacePath)]).toEqual(['Plant B', '/w/b.json']);
  });

  // A New keeping the settings waits for the load under way before it asks
  // the back end, but counts as asked from the user's ask on.
  test("a New keeping the settings, asked while a load is slow, then an Open: the Open's workspace stays", async () => {
    const releaseLoad = holdNext('list_data_loggers'); // Plant B's load, taking out the earlier loggers
    await a.openListedWorkspace('/w/b.json');
    await settle();
    const creating = outcomeOf(a.createWorkspace('Line 2', true));
    await settle();
    expect(await outcomeOf(a.openListedWorkspace('/w/c.json'))).toBe('done');
    expect(await creating).toBe(dropped);
    releaseLoad();
    await settle(60);
    expect([get(s.currentWorkspace).name, get(s.currentWorkspacePath)]).toEqual(['Plant C', '/w/c.json']);
  });

  const saves = [
    ['Save', () => a.saveWorkspace()],
    ['Save As', () => a.saveWorkspaceAs()],
    ["the close's Save and Close", async () => (await import('../app/closeFlow.js')).saveAndClose()],
  ];
  test.each(saves)('%s asked while an Open is read writes the workspace shown into the file chosen; the Open comes after', async (_, save) => {
    fake.on('close_app', () => 'ok');
    await a.createWorkspace('Fresh', false);
    await settle(60);
    s.addDevice({ id: 7, ip: '10.0.0.7', port: 502, name: 'Added' });
    const release = holdNext('load_workspace');
    const opening = outcomeOf(a.openListedWorkspace('/w/b.json'));
    await settle();
    // The file dialog answers once the Open's file was read.
    let choose;
    dialogAnswers.push(new Promise((resolve) => (choose = resolve)));
    const saving = outcomeOf(save());
    await settle();
    release();
    await settle(60);
    choose('/w/fresh.json');
    expect([await saving, await opening]).toEqual(['done', 'done']);
    expect([files.get('/w/fresh.json').name, files.get('/w/fresh.json').connections.map((c) => c.name)]).toEqual(['Fresh', ['Added']]);
    expect(get(s.currentWorkspace).name).toBe('Plant B');
  });
});

describe('switches and the startup workspace', () => {
  test('a refused auto-save switch goes back', async () => {
    fake.on('set_auto_save_enabled', () => { throw 'lock poisoned'; });
    await expect(a.switchAutoSave()).rejects.toBe('lock poisoned');
    expect(get(s.autoSaveEnabled)).toBe(true);
    fake.on('set_auto_save_enabled', () => null);
    expect(await a.switchAutoSave()).toEqual({ enabled: false });
    expect(fake.argsOf('set_auto_save_enabled').at(-1)).toEqual({ enabled: false });
  });

  // Quick flips from on, before any is answered. The fake back end applies
  // an accepted flip as it arrives and answers the oldest (or newest) flip
  // it holds: it holds two only when a flip is sent before the one before
  // it has answered. Each outcome belongs to the flip of its place. A read
  // of its setting answers at once, only when let go, or fails.
  test.each([
    ['both accepted, the second sent only once the first has answered', ['ok', 'ok'], 'newest', 'held'],
    ['the first refused, then the second accepted', ['refused', 'ok'], 'oldest', 'held'],
    ['the first accepted, then the second refused', ['ok', 'refused'], 'oldest', 'answered'],
    ['both refused', ['refused', 'refused'], 'oldest', 'held'],
    ['the first refused and the setting unreadable, then the second accepted', ['refused', 'ok'], 'oldest', 'failing'],
    ['three, the first two refused', ['refused', 'refused', 'ok'], 'oldest', 'held'],
  ])('quick flips, %s: the switch ends as the back end holds it', async (_, outcomes, answered, reads) => {
    let backend = true;
    const flips = [];
    let arrived = 0;
    fake.on('set_auto_save_enabled', ({ enabled }) => new Promise((resolve, reject) => {
      const outcome = outcomes[arrived++];
      if (outcome === 'ok') backend = enabled;
      flips.push({ answer: () => (outcome === 'ok' ? resolve(null) : reject('lock poisoned')) });
    }));
    const heldReads = [];
    fake.on('is_auto_save_enabled', () => {
      if (reads === 'failing') throw 'lock poisoned';
      return reads === 'answered' ? backend : new Promise((resolve) => heldReads.push(() => resolve(backend)));
    });
    const flipping = outcomes.map(() => a.switchAutoSave().catch(String));
    const lastFlip = outcomes.length % 2 === 0;
    for (let left = outcomes.length; left > 0; left--) {
      await settle();
      const flip = answered === 'newest' ? flips.pop() : flips.shift();
      flip.answer();
      await settle();
      // Until the last flip is answered, it is the one shown.
      if (left > 1) expect(get(s.autoSaveEnabled)).toBe(lastFlip);
    }
    for (const read of heldReads) read();
    await Promise.all(flipping);
    expect(get(s.autoSaveEnabled)).toBe(backend);
  });

  test('clearing also clears the startup setting, even when that fails', async () => {
    await startWorkspace();
    fake.on('set_startup_workspace', () => { throw 'read-only folder'; });
    await a.clearCurrentWorkspace();
    expect(fake.argsOf('set_startup_workspace')).toEqual([{ workspacePath: null }]);
    expect(get(s.currentWorkspace)).toBeNull();
  });

  // The startup file (Plant B, one session) is read slowly; the user works meanwhile.
  test.each([
    ['made another workspace', () => a.createWorkspace('Line 2', false), ['Line 2', []]],
    ['started a session', () => s.monitoringSessions.set([session('s9')]), [undefined, ['s9']]],
    ['added a device', () => s.addDevice({ id: 4, ip: '10.0.0.4', port: 502 }), [undefined, []]],
  ])('the startup workspace read while the user %s is not opened over it', async (_, work, [name, sessionIds]) => {
    let answerStartup;
    fake.on('load_startup_workspace', () => new Promise((resolve) => (answerStartup = resolve)));
    fake.on('get_startup_workspace', () => '/w/b.json');
    fake.on('is_auto_save_enabled', () => true);
    const starting = s.runWorkspaceStartup();
    await settle();
    await work();
    answerStartup({ name: 'Plant B', connections: [], charts: [], layout: {}, sessions: [session('b1')] });
    expect(await s.workspaceStartupDone).toBeNull();
    await starting;
    await settle();
    expect([get(s.currentWorkspace)?.name, get(s.monitoringSessions).map((x) => x.session_id)]).toEqual([name, sessionIds]);
    expect(get(s.currentWorkspacePath)).toBeNull();
    expect(fake.commands()).not.toContain('create_inactive_session');
  });

  test('a Clear behind a startup choice still unanswered ends all the same; its setting goes once the choice answers', async () => {
    vi.useFakeTimers();
    try {
      await startWorkspace();
      let answerChoice;
      fake.on('set_startup_workspace', () => new Promise((resolve) => (answerChoice = resolve)));
      s.currentWorkspacePath.set('/w/plant.json');
      const choosing = a.setStartupWorkspace();
      let clearEnded = false;
      a.clearCurrentWorkspace().then(() => (clearEnded = true));
      await vi.advanceTimersByTimeAsync(WAIT_AT_MOST_MS);
      expect([clearEnded, get(s.currentWorkspace)]).toEqual([true, null]);
      expect(fake.argsOf('set_startup_workspace')).toEqual([{ workspacePath: '/w/plant.json' }]);
      fake.on('set_startup_workspace', () => null);
      answerChoice(null);
      await choosing;
      await settle();
      expect(fake.argsOf('set_startup_workspace')).toEqual([{ workspacePath: '/w/plant.json' }, { workspacePath: null }]);
    } finally {
      vi.useRealTimers();
    }
  });

  test('the current file becomes the startup workspace', async () => {
    s.currentWorkspacePath.set('/w/plant.json');
    expect(await a.setStartupWorkspace()).toEqual({ path: '/w/plant.json' });
    expect(fake.argsOf('set_startup_workspace')).toEqual([{ workspacePath: '/w/plant.json' }]);
  });
});

describe('a change auto-save still owes a file when another workspace comes', () => {
  // Plant A is open with auto-save on; a change is made and, 1 s later (its
  // save due at 2 s), or once its auto-save has failed, another workspace
  // is asked for.
  const plant = (name) => ({ name, connections: [], sessions: [], charts: [], layout: { sidebar_width: 300 } });
  const refusal = 'Failed to write workspace file: "/w/a.json.tmp": Read-only file system';
  const refuse = () => fake.on('save_workspace', () => { throw refusal; });
  const owed = [
    ['waiting for its auto-save', async () => {}],
    ['whose auto-save failed', async () => {
      refuse();
      await vi.advanceTimersByTimeAsync(1000);
      fake.on('save_workspace', writeFile);
    }],
  ];
  async function changeOwed(howOwed) {
    vi.useFakeTimers();
    files.set('/w/a.json', plant('Plant A'));
    files.set('/w/b.json', plant('Plant B'));
    await a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(10);
    s.initializeAutoSave();
    s.sidebarWidth.set(444);
    await vi.advanceTimersByTimeAsync(1000);
    await howOwed();
    fake.calls.length = 0;
  }
  afterEach(() => vi.useRealTimers());

  const ways = [
    ['Open', async () => { dialogAnswers.push('/w/b.json'); await a.openWorkspace(); }, '/w/b.json'],
    ['a listed file', () => a.openListedWorkspace('/w/b.json'), '/w/b.json'],
    ['a new workspace', () => a.createWorkspace('Fresh', false), null],
    ['Clear', () => a.clearCurrentWorkspace(), null],
  ];
  const cases = owed.flatMap((change) => ways.map((way) => [change[0], way[0], change[1], ...way.slice(1)]));

  test.each(cases)('a change %s, then %s: it is saved into its own file, and nothing into the next', async (...[, , howOwed, replace, nextPath]) => {
    await changeOwed(howOwed);
    await replace();
    await vi.advanceTimersByTimeAsync(5000);
    expect(fake.argsOf('save_workspace').map((x) => x.filePath)).toEqual(['/w/a.json']);
    expect(files.get('/w/a.json').layout.sidebar_width).toBe(444);
    expect(files.get('/w/b.json')).toEqual(plant('Plant B'));
    expect(get(s.currentWorkspacePath)).toBe(nextPath);
  });

  test.each(cases)('a change %s, then %s: when its save fails, it fails as a Save does and the workspace stays with its change', async (...[, , howOwed, replace, nextPath]) => {
    await changeOwed(howOwed);
    refuse();
    const failure = await replace().then(() => null, (error) => error);
    await vi.advanceTimersByTimeAsync(5000);
    expect(failure).toBeInstanceOf(s.UnsavedWorkspaceError);
    expect(failure.message).toBe('Failed to save workspace: ' + refusal);
    expect([get(s.currentWorkspace)?.name, get(s.currentWorkspacePath), get(s.sidebarWidth), get(s.workspaceModified)])
      .toEqual(['Plant A', '/w/a.json', 444, true]);
    // Nothing of the other workspace was asked of the back end.
    expect(fake.commands()).toEqual(['get_all_sessions_with_logs', 'save_workspace']);
    expect(get(s.workspaceHistory).map((h) => h.filePath)).toContain('/w/a.json');

    // Asked again, knowing: the other workspace comes, whether the file can be written or not.
    await replace();
    await vi.advanceTimersByTimeAsync(100);
    expect(get(s.currentWorkspacePath)).toBe(nextPath);
    expect(files.get('/w/a.json').layout.sidebar_width).toBe(300);
  });

  test('the same file opened again goes back to what it holds and saves nothing', async () => {
    await changeOwed(async () => {});
    await a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(5000);
    expect(fake.argsOf('save_workspace')).toEqual([]);
    expect(files.get('/w/a.json').layout.sidebar_width).toBe(300);
    expect(get(s.sidebarWidth)).toBe(300);
  });
});

describe('a save under way when another workspace comes', () => {
  // Plant A (/w/a.json) and Plant B (/w/b.json) each hold one paused session
  // with a traffic log in the back end. A save of Plant A is held at one of
  // its commands until the test lets it go.
  const plant = (name, id) => ({
    name, connections: [], charts: [], layout: { sidebar_width: 300 },
    sessions: [{ ...session(id), saved_logs: [{ direction: name }], address_labels: {} }],
  });
  // Holds the next call of `command` until released (by the function
  // answered, or `held` once the call came), then answers it with `answer`.
  let held = null;
  const holdOnce = (command, answer) => {
    let release;
    const released = new Promise((resolve) => (release = resolve));
    fake.on(command, (args) => {
      fake.on(command, answer);
      held = release;
      return released.then(() => answer(args));
    });
    return () => release();
  };
  const backendSessions = new Map();
  const sessionsWithLogs = () => [...backendSessions.values()];
  const readFile = ({ filePath }) => structuredClone(files.get(filePath));
  beforeEach(async () => {
    vi.useFakeTimers();
    held = null;
    backendSessions.clear();
    fake.on('create_inactive_session', ({ config, savedLogs }) => {
      backendSessions.set(config.session_id, { ...config, saved_logs: savedLogs });
      return 'ok';
    });
    fake.on('remove_monitoring_session', ({ sessionId }) => backendSessions.delete(sessionId) && 'ok');
    fake.on('kill_monitoring', () => backendSessions.clear() || 'ok');
    fake.on('get_all_sessions_with_logs', sessionsWithLogs);
    files.set('/w/a.json', plant('Plant A', 'a1'));
    files.set('/w/b.json', plant('Plant B', 'b1'));
    await a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(10);
    fake.calls.length = 0;
  });
  afterEach(() => vi.useRealTimers());

  const widthIn = (path) => files.get(path)?.layout.sidebar_width;
  const savedPaths = () => fake.argsOf('save_workspace').map((x) => x.filePath);
  const savedPlantA = (path) => {
    const saved = files.get(path);
    return [saved.name, saved.layout.sidebar_width, saved.sessions.map((x) => [x.session_id, x.saved_logs])];
  };
  const shown = () => [get(s.currentWorkspace)?.name ?? null, get(s.currentWorkspacePath)];

  // Each starts a save of Plant A with the sidebar at 444, into the file named.
  const saves = [
    ['an auto-save', async () => {
      s.sidebarWidth.set(444);
      await vi.advanceTimersByTimeAsync(2000);
    }, '/w/a.json'],
    ['Save', () => {
      s.setAutoSaveEnabled(false);
      s.sidebarWidth.set(444);
      a.saveWorkspace();
    }, '/w/a.json'],
    ['Save As', () => {
      s.setAutoSaveEnabled(false);
      s.sidebarWidth.set(444);
      dialogAnswers.push('/w/a_copy.json');
      a.saveWorkspaceAs();
    }, '/w/a_copy.json'],
  ];
  const ways = [
    ['Open', () => (dialogAnswers.push('/w/b.json'), a.openWorkspace()), 'Plant B', '/w/b.json'],
    ['a listed file', () => a.openListedWorkspace('/w/b.json'), 'Plant B', '/w/b.json'],
    ['New without the settings', () => a.createWorkspace('Line 2', false), 'Line 2', null],
    ['New keeping the settings', () => a.createWorkspace('Line 2', true), 'Line 2', null],
    ['New keeping a running session', () => {
      s.monitoringSessions.update((list) => list.map((x) => ({ ...x, isDisconnected: false })));
      return a.createWorkspace('Line 2', true);
    }, 'Line 2', null],
    ['Clear', () => a.clearCurrentWorkspace(), null, null],
  ];
  const commands = [
    ['fetching its traffic logs', 'get_all_sessions_with_logs', sessionsWithLogs],
    ['writing its file', 'save_workspace', writeFile],
  ];
  const cases = saves.flatMap((save) => ways.flatMap((way) => commands.map((command) => [save[0], command[0], way[0], save, way, command])));

  test.each(cases)('%s held while %s, then %s: each workspace keeps its own file', async (...[, , , save, way, command]) => {
    const [, startSave, savedPath] = save;
    const [, replace, nextName, nextPath] = way;
    const [, heldCommand, answer] = command;
    holdOnce(heldCommand, answer);
    await startSave();
    await vi.advanceTimersByTimeAsync(10);
    expect(held).toBeTypeOf('function');

    const replacing = replace();
    await vi.advanceTimersByTimeAsync(10);
    // The other workspace waits for the save.
    expect(shown()).toEqual(['Plant A', '/w/a.json']);
    held();
    await replacing;
    await vi.advanceTimersByTimeAsync(10);

    expect(savedPlantA(savedPath)).toEqual(['Plant A', 444, [['a1', [{ direction: 'Plant A' }]]]]);
    expect(shown()).toEqual([nextName, nextPath]);

    // The next workspace's change goes into its own file, or none.
    s.setAutoSaveEnabled(true);
    fake.calls.length = 0;
    s.sidebarWidth.set(555);
    await vi.advanceTimersByTimeAsync(2010);
    expect(savedPaths()).toEqual(nextPath ? [nextPath] : []);
    expect([widthIn('/w/a.json'), widthIn(savedPath)]).not.toContain(555);
    expect(files.get(savedPath).name).toBe('Plant A');
  });

  // A change made while Plant B's file is read: its auto-save still waits,
  // or is under way and fetches its traffic logs.
  test.each([
    ['waits for its turn', 500],
    ['is under way', 2000],
  ])('a change made while the next file is read, whose auto-save %s, is saved into its own file with its traffic logs', async (_, wait) => {
    const readB = holdOnce('load_workspace', readFile);
    const logsFetched = holdOnce('get_all_sessions_with_logs', sessionsWithLogs);
    const opening = a.openListedWorkspace('/w/b.json');
    await vi.advanceTimersByTimeAsync(10);
    s.sidebarWidth.set(444);
    await vi.advanceTimersByTimeAsync(wait);
    readB();
    await vi.advanceTimersByTimeAsync(10);
    logsFetched();
    await opening;
    await vi.advanceTimersByTimeAsync(10);
    expect(savedPlantA('/w/a.json')).toEqual(['Plant A', 444, [['a1', [{ direction: 'Plant A' }]]]]);
    expect(shown()).toEqual(['Plant B', '/w/b.json']);
    expect(get(s.monitoringSessions).map((x) => x.session_id)).toEqual(['b1']);
  });

  test('a save writes the document as it stood when it began; a change made meanwhile is saved next', async () => {
    const labelsIn = (path) => files.get(path).sessions.map((x) => x.address_labels);
    holdOnce('get_all_sessions_with_logs', sessionsWithLogs);
    s.sidebarWidth.set(444);
    await vi.advanceTimersByTimeAsync(2000);
    s.sidebarWidth.set(555);
    s.setAddressLabel('a1', 0, 'Valve');
    held();
    await vi.advanceTimersByTimeAsync(10);
    expect([widthIn('/w/a.json'), labelsIn('/w/a.json')]).toEqual([444, [{}]]);
    expect(get(s.workspaceModified)).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    expect([widthIn('/w/a.json'), labelsIn('/w/a.json')]).toEqual([555, [{ 0: 'Valve' }]]);
    expect(get(s.workspaceModified)).toBe(false);
  });

  test('a change whose auto-save comes due while the one before is still written is saved after it', async () => {
    const releaseWrite = holdOnce('save_workspace', writeFile);
    s.sidebarWidth.set(444);
    await vi.advanceTimersByTimeAsync(2000);
    s.sidebarWidth.set(555);
    await vi.advanceTimersByTimeAsync(3000);
    releaseWrite();
    await vi.advanceTimersByTimeAsync(2010);
    expect(savedPaths()).toEqual(['/w/a.json', '/w/a.json']);
    expect(widthIn('/w/a.json')).toBe(555);
    expect(get(s.workspaceModified)).toBe(false);
  });

  test.each([
    ['Save', () => a.saveWorkspace(), '/w/a.json'],
    ['Save As', () => (dialogAnswers.push('/w/a_copy.json'), a.saveWorkspaceAs()), '/w/a_copy.json'],
  ])('%s while an auto-save is written: it lands after it, and its file stays the current one', async (_, save, path) => {
    holdOnce('save_workspace', writeFile);
    s.sidebarWidth.set(444);
    await vi.advanceTimersByTimeAsync(2000);
    s.sidebarWidth.set(555);
    const saving = save();
    await vi.advanceTimersByTimeAsync(10);
    held();
    await saving;
    await vi.advanceTimersByTimeAsync(10);
    expect(widthIn(path)).toBe(555);
    expect(get(s.currentWorkspacePath)).toBe(path);
    expect(get(s.workspaceModified)).toBe(false);
  });

  // Only Save As moves the workspace to another file: a save asked after it
  // writes into the file the workspace has once it is written.
  test.each([
    ['an auto-save', () => vi.advanceTimersByTimeAsync(2000)],
    ['Save', () => a.saveWorkspace()],
  ])('%s asked while a Save As is written goes into the copy, and the workspace stays on the copy', async (_, saveAgain) => {
    const releaseCopy = holdOnce('save_workspace', writeFile);
    dialogAnswers.push('/w/a_copy.json');
    const savingAs = a.saveWorkspaceAs();
    await vi.advanceTimersByTimeAsync(10);
    s.sidebarWidth.set(555);
    const savingAgain = saveAgain();
    await vi.advanceTimersByTimeAsync(10);
    releaseCopy();
    await Promise.all([savingAs, savingAgain]);
    await vi.advanceTimersByTimeAsync(2010);
    expect(new Set(savedPaths())).toEqual(new Set(['/w/a_copy.json']));
    expect([widthIn('/w/a.json'), widthIn('/w/a_copy.json')]).toEqual([300, 555]);
    expect([get(s.currentWorkspacePath), get(s.workspaceModified)]).toEqual(['/w/a_copy.json', false]);

    s.sidebarWidth.set(666);
    await vi.advanceTimersByTimeAsync(2010);
    expect([widthIn('/w/a.json'), widthIn('/w/a_copy.json')]).toEqual([300, 666]);
  });
});

describe('asked while an opened file still loads', () => {
  // Plant B's three sessions each take their time to come back in the back end.
  beforeEach(async () => {
    vi.useFakeTimers();
    let n = 0;
    fake.on('create_inactive_session', () => new Promise((resolve) => setTimeout(() => resolve('ok'), 10 * ++n)));
    files.set('/w/b.json', {
      name: 'Plant B', connections: [], charts: [], layout: { sidebar_width: 300 },
      sessions: ['b1', 'b2', 'b3'].map((id) => ({ ...session(id), saved_logs: [], address_labels: {} })),
    });
    await a.openListedWorkspace('/w/b.json');
    await vi.advanceTimersByTimeAsync(15);
  });
  afterEach(() => vi.useRealTimers());
  const allLoaded = () => vi.advanceTimersByTimeAsync(1000);

  test.each([
    ['keeping the settings keeps every session of it', true, ['b1', 'b2', 'b3']],
    ['without the settings keeps none', false, []],
  ])('a new workspace %s', async (_, keepSettings, kept) => {
    const creating = a.createWorkspace('Line 2', keepSettings);
    await allLoaded();
    await creating;
    await allLoaded();
    expect([get(s.currentWorkspace).name, get(s.currentWorkspacePath)]).toEqual(['Line 2', null]);
    expect(get(s.monitoringSessions).map((x) => x.session_id).sort()).toEqual(kept);
  });

  test('Save saves the workspace once loaded, into its file', async () => {
    const saving = a.saveWorkspace();
    await allLoaded();
    expect(await saving).toMatchObject({ path: '/w/b.json' });
    expect(files.get('/w/b.json').sessions.map((x) => x.session_id).sort()).toEqual(['b1', 'b2', 'b3']);
  });
});

describe('a back-end call that never answers', () => {
  // Plant A (/w/a.json) holds session a1, Plant B (/w/b.json) session b1.
  const plant = (name, id) => ({
    name, connections: [], charts: [], layout: { sidebar_width: 300 },
    sessions: [{ ...session(id), saved_logs: [], address_labels: {} }],
  });
  beforeEach(() => {
    vi.useFakeTimers();
    files.set('/w/a.json', plant('Plant A', 'a1'));
    files.set('/w/b.json', plant('Plant B', 'b1'));
  });
  afterEach(() => vi.useRealTimers());
  const never = () => new Promise(() => {});
  const sessionIds = () => get(s.monitoringSessions).map((x) => x.session_id);

  test.each([
    ['Open', async () => { dialogAnswers.push('/w/b.json'); await a.openWorkspace(); }, 'Plant B', '/w/b.json', ['b1']],
    ['a listed file', () => a.openListedWorkspace('/w/b.json'), 'Plant B', '/w/b.json', ['b1']],
    ['a new workspace', () => a.createWorkspace('Fresh', false), 'Fresh', null, []],
    ['Clear', () => a.clearCurrentWorkspace(), undefined, null, []],
  ])('a load stuck recreating a session holds up %s with a message until answered; then it comes, and saves and auto-saves', async (_, replace, name, path, sessions) => {
    let answerCreation;
    fake.on('create_inactive_session', ({ config }) =>
      (config.session_id === 'a1' ? new Promise((resolve) => (answerCreation = () => resolve('ok'))) : 'ok'));
    await a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(10);
    const refusal = replace().then(() => null, (error) => error.message);
    await vi.advanceTimersByTimeAsync(3100);
    expect([await refusal, get(s.currentWorkspace).name]).toEqual(['Session a1 is still being created; try again in a moment', 'Plant A']);
    answerCreation();
    await vi.advanceTimersByTimeAsync(10);
    const replacing = replace();
    await vi.advanceTimersByTimeAsync(3100);
    await replacing;
    expect([get(s.currentWorkspace)?.name, get(s.currentWorkspacePath), sessionIds()]).toEqual([name, path, sessions]);
    if (!path) return;
    s.sidebarWidth.set(444);
    await vi.advanceTimersByTimeAsync(2010);
    expect(files.get(path).layout.sidebar_width).toBe(444);
    await a.saveWorkspace();
    expect(get(s.workspaceModified)).toBe(false);
  });

  test('a new workspace keeping the settings of a stuck load stops after a while with a message; the workspace stays', async () => {
    fake.on('create_inactive_session', ({ config }) => (config.session_id === 'a1' ? never() : 'ok'));
    await a.openListedWorkspace('/w/a.json');
    const outcome = a.createWorkspace('Line 2', true).then(() => 'created', (error) => error.message);
    await vi.advanceTimersByTimeAsync(3100);
    expect([await outcome, get(s.currentWorkspace).name]).toEqual(['The workspace is still loading; try again in a moment', 'Plant A']);
  });

  test('a new workspace keeping the settings of a stuck load, refused, leaves an Open asked before it to come', async () => {
    let answerCreation;
    fake.on('create_inactive_session', ({ config }) =>
      (config.session_id === 'a1' ? new Promise((resolve) => (answerCreation = () => resolve('ok'))) : 'ok'));
    await a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(10);
    let answerRead;
    const read = new Promise((resolve) => (answerRead = resolve));
    fake.on('load_workspace', async () => (await read, files.get('/w/b.json')));
    const opening = a.openListedWorkspace('/w/b.json').then(() => 'opened', (error) => error.message);
    await vi.advanceTimersByTimeAsync(10);
    const outcome = a.createWorkspace('Line 2', true).then(() => 'created', (error) => error.message);
    await vi.advanceTimersByTimeAsync(3100);
    expect(await outcome).toBe('The workspace is still loading; try again in a moment');
    answerCreation();
    answerRead();
    await vi.advanceTimersByTimeAsync(3100);
    expect([await opening, get(s.currentWorkspace).name, sessionIds()]).toEqual(['opened', 'Plant B', ['b1']]);
  });

  // a1's removal is held; `answer` lets it through (the back end then removes a1).
  async function deleteHeld() {
    await a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(10);
    let answer;
    fake.on('remove_monitoring_session', () => new Promise((resolve) => (answer = resolve)));
    s.removeMonitoringSession('a1');
    await vi.advanceTimersByTimeAsync(10);
    fake.on('remove_monitoring_session', () => 'ok');
    return () => answer('ok');
  }

  test('a delete whose removal is not answered within the wait refuses the next Open with a message; answered, the Open comes with the file as it is', async () => {
    fake.on('get_all_sessions_with_logs', () => [{ ...session('b1'), saved_logs: [] }]);
    const answerRemoval = await deleteHeld();
    const refusal = a.openListedWorkspace('/w/b.json').then(() => null, (error) => error.message);
    await vi.advanceTimersByTimeAsync(3100);
    expect([await refusal, get(s.currentWorkspace).name]).toEqual(['Session a1 is still being removed; try again in a moment', 'Plant A']);
    answerRemoval();
    await vi.advanceTimersByTimeAsync(10);
    expect(sessionIds()).toEqual([]);
    await a.openListedWorkspace('/w/b.json');
    await vi.advanceTimersByTimeAsync(10);
    expect(sessionIds()).toEqual(['b1']);
    await a.saveWorkspace();
    expect(files.get('/w/b.json').sessions.map((x) => x.session_id)).toEqual(['b1']);
  });

  test('a delete answered after a new workspace kept the running sessions: the deleted one leaves it', async () => {
    const answerRemoval = await deleteHeld();
    s.monitoringSessions.update((list) => [...list, session('r1', { isDisconnected: false })]);
    await a.createWorkspace('Line 2', true);
    answerRemoval();
    await vi.advanceTimersByTimeAsync(10);
    expect([get(s.currentWorkspace).name, sessionIds()]).toEqual(['Line 2', ['r1']]);
  });

  test('a file holding the session whose removal is not answered is refused, not opened without it; once answered it opens', async () => {
    const answerRemoval = await deleteHeld();
    const refusal = a.openListedWorkspace('/w/a.json').catch((error) => error.message);
    await vi.advanceTimersByTimeAsync(3100);
    expect(await refusal).toBe('Session a1 is still being removed; try again in a moment');
    expect([get(s.currentWorkspacePath), sessionIds(), fake.argsOf('create_inactive_session').map((x) => x.config.session_id)])
      .toEqual(['/w/a.json', ['a1'], ['a1']]);
    expect(get(s.workspaceHistory).map((h) => h.filePath)).toContain('/w/a.json');
    answerRemoval();
    await a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(10);
    expect(sessionIds()).toEqual(['a1']);
  });
});

describe('late answers of a superseded load', () => {
  const plant = (name, id, extra = {}) => ({
    name, connections: [], charts: [], layout: { sidebar_width: 300 },
    sessions: [{ ...session(id), saved_logs: [], address_labels: {}, ...extra }],
  });
  const formatted = { register_configs: [{ address: 1, format: 'Int16' }] };
  let answer;
  const held = () => new Promise((resolve) => (answer = () => resolve('ok')));
  beforeEach(() => {
    vi.useFakeTimers();
    files.set('/w/a.json', plant('Plant A', 'x1', formatted));
    files.set('/w/b.json', plant('Plant B', 'x1'));
    files.set('/w/c.json', plant('Plant C', 'c1'));
  });
  afterEach(() => vi.useRealTimers());
  const sessionIds = () => get(s.monitoringSessions).map((x) => x.session_id);

  test('a file holding a session the superseded load is still creating is refused; once answered it opens after it', async () => {
    fake.on('create_inactive_session', held);
    await a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(10);
    fake.on('create_inactive_session', () => 'ok');
    const refusal = a.openListedWorkspace('/w/b.json').catch((error) => error.message);
    await vi.advanceTimersByTimeAsync(3100);
    expect(await refusal).toBe('Session x1 is still being created; try again in a moment');
    answer();
    await vi.advanceTimersByTimeAsync(10);
    await a.openListedWorkspace('/w/b.json');
    await vi.advanceTimersByTimeAsync(10);
    expect([get(s.currentWorkspace).name, sessionIds()]).toEqual(['Plant B', ['x1']]);
  });

  test("a superseded load ending while the newer one runs leaves the newer one's writes uncounted", async () => {
    const answers = {};
    // A workspace fully loaded before: auto-save is armed.
    await a.openListedWorkspace('/w/c.json');
    await vi.advanceTimersByTimeAsync(10);
    fake.on('create_inactive_session', ({ config }) => new Promise((resolve) => (answers[config.session_id] = () => resolve('ok'))));
    await a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(10);
    a.openListedWorkspace('/w/c.json');
    // Answered within the Open's wait: Plant A's load goes on, superseded, while Plant C's runs.
    await vi.advanceTimersByTimeAsync(1000);
    answers.x1();
    await vi.advanceTimersByTimeAsync(3100);
    answers.c1();
    await vi.advanceTimersByTimeAsync(2100);
    expect([get(s.currentWorkspace).name, sessionIds(), get(s.workspaceModified)]).toEqual(['Plant C', ['c1'], false]);
    expect(fake.commands()).not.toContain('save_workspace');
  });

  test('a register format a load restores, unanswered past the wait, refuses the next Open with a message; the workspace stays', async () => {
    fake.on('update_register_format', () => new Promise(() => {}));
    await a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(10);
    const refusal = a.openListedWorkspace('/w/c.json').then(() => null, (error) => error.message);
    await vi.advanceTimersByTimeAsync(3100);
    expect([await refusal, get(s.currentWorkspace).name, sessionIds()])
      .toEqual(['The register settings of session x1 are still being changed; try again in a moment', 'Plant A', []]);
  });

  test.each([
    ['Clear', () => a.clearCurrentWorkspace()],
    ['Open', () => a.openListedWorkspace('/w/c.json')],
  ])('a register format answered within the wait of %s: that workspace records nothing of it and is unchanged', async (_, replace) => {
    fake.on('update_register_format', held);
    await a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(10);
    const replacing = replace();
    await vi.advanceTimersByTimeAsync(1000);
    answer();
    await vi.advanceTimersByTimeAsync(3100);
    await replacing;
    const { sessionRegisterConfigs } = await import('../../stores/sessionStore.js');
    expect([get(s.workspaceModified), Object.keys(get(sessionRegisterConfigs))]).toEqual([false, []]);
  });
});

describe('auto-save switched off and on around a change', () => {
  const plant = (name) => ({ name, connections: [], sessions: [], charts: [], layout: { sidebar_width: 300 } });
  beforeEach(async () => {
    vi.useFakeTimers();
    fake.on('set_auto_save_enabled', () => null);
    files.set('/w/a.json', plant('Plant A'));
    files.set('/w/b.json', plant('Plant B'));
    await a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(10);
  });
  afterEach(() => vi.useRealTimers());

  // A change 500 ms before auto-save goes off (its first auto-save failing
  // where asked), 2 s later on again or not, then Plant B is opened.
  test.each([
    ['switched on again: it is auto-saved', false, 2, 444],
    ['switched on again after its auto-save failed: it is auto-saved', true, 2, 444],
    ['left off: it stays unsaved, as auto-save is off', false, 1, 300],
  ])('%s', async (_, failFirst, switches, widthInFile) => {
    if (failFirst) fake.on('save_workspace', () => { throw 'disk full'; });
    s.sidebarWidth.set(444);
    await vi.advanceTimersByTimeAsync(failFirst ? 2100 : 500);
    fake.on('save_workspace', writeFile);
    for (let i = 0; i < switches; i++) {
      await a.switchAutoSave();
      await vi.advanceTimersByTimeAsync(2000);
    }
    await a.openListedWorkspace('/w/b.json');
    await vi.advanceTimersByTimeAsync(5000);
    expect(files.get('/w/a.json').layout.sidebar_width).toBe(widthInFile);
  });
});

// A back end that keeps what it is told: its sessions (id -> state), its
// loggers and its assignments (a logger's go with it).
function backendKeepingState() {
  const backend = {
    sessions: new Map(),
    loggers: new Set(),
    assignments: new Map(),
    // The handlers of every command it keeps state for, as `fake.on` takes them.
    handlers: {
      create_inactive_session: ({ config }) => backend.sessions.set(config.session_id, 'paused') && 'ok',
      remove_monitoring_session: ({ sessionId }) => backend.sessions.delete(sessionId) && 'ok',
      kill_monitoring: () => backend.sessions.clear() || 'ok',
      list_enhanced_connections: () => [],
      create_enhanced_connection: () => '10.0.0.1:502:3',
      disconnect_enhanced_connection: () => 'ok',
      set_logging_enabled: () => 'ok',
      read_register: () => ({ values: [1, 2, 3, 4] }),
      start_monitoring: ({ config }) => backend.sessions.set(config.session_id, 'running') && 'ok',
      stop_monitoring: ({ sessionId }) => backend.sessions.set(sessionId, 'stopped') && 'ok',
      update_monitoring_session: () => 'ok',
      create_data_logger: ({ loggerId }) => backend.loggers.add(loggerId) && 'ok',
      remove_data_logger: ({ loggerId }) => {
        for (const [job, logger] of backend.assignments) if (logger === loggerId) backend.assignments.delete(job);
        return backend.loggers.delete(loggerId) && 'ok';
      },
      update_logger_config: () => 'ok',
      list_data_loggers: () => [...backend.loggers],
      assign_job_to_logger: ({ jobId, loggerId }) => backend.assignments.set(jobId, loggerId) && 'ok',
      unassign_job_from_logger: ({ jobId }) => backend.assignments.delete(jobId) && 'ok',
    },
    reset() {
      backend.sessions.clear();
      backend.loggers.clear();
      backend.assignments.clear();
      for (const [command, handler] of Object.entries(backend.handlers)) fake.on(command, handler);
    },
  };
  return backend;
}

describe('work a replaced workspace began, answered late', () => {
  // Plant A (/w/a.json) and Plant B (/w/b.json) each hold one paused session;
  // Plant A has logger log1. The back end keeps what it was told.
  const plant = (name, id, extra = {}) => ({
    name, connections: [], charts: [], layout: { sidebar_width: 300 },
    sessions: [{ ...session(id), saved_logs: [], address_labels: {} }], ...extra,
  });
  const backend = backendKeepingState();
  // The held call answers `reply()` once the test lets it go.
  let answer;
  const held = (reply) => () => new Promise((resolve) => (answer = () => resolve(reply())));
  beforeEach(async () => {
    vi.useFakeTimers();
    backend.reset();
    files.set('/w/a.json', plant('Plant A', 'a1', { loggers: [{ id: 'log1', config: { filename: 'a' } }] }));
    files.set('/w/b.json', plant('Plant B', 'b1'));
    await a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(10);
  });
  afterEach(() => vi.useRealTimers());

  const loggers = () => import('../../stores/loggerStore.js');
  test.each([
    ['within the wait', 1000, null],
    ['after it', 3500, 'Session b1 is still being created; try again in a moment'],
  ])('a New asked while a load still creates a session, answered %s: the New comes once it is answered, and the session leaves the back end', async (_, answeredAt, refusal) => {
    fake.on('create_inactive_session', held(() => backend.sessions.set('b1', 'paused') && 'ok'));
    await a.openListedWorkspace('/w/b.json');
    await vi.advanceTimersByTimeAsync(10);
    fake.on('create_inactive_session', backend.handlers.create_inactive_session);
    const creating = a.createWorkspace('Fresh', false).then(() => null, (error) => error.message);
    await vi.advanceTimersByTimeAsync(answeredAt);
    expect(get(s.currentWorkspace).name).toBe('Plant B');
    answer();
    await vi.advanceTimersByTimeAsync(10);
    expect(await creating).toBe(refusal);
    if (refusal) await a.createWorkspace('Fresh', false);
    await vi.advanceTimersByTimeAsync(3100);
    expect([get(s.currentWorkspace).name, get(s.monitoringSessions), [...backend.sessions]]).toEqual(['Fresh', [], []]);
  });

  test.each([
    ['reaching the back end only as it answers', true, 0, 10, null],
    ["made at once, answered before the next workspace's own is answered", false, 50, 10, null],
    ['answered only after the next Open stopped waiting for it', true, 0, 3500, 'Logger log2 is still being created; try again in a moment'],
  ])("a logger of an id the next file holds too, %s: the next workspace's logger is the one left", async (_, madeOnAnswer, nextLate, answeredAfter, refusal) => {
    const made = new Map(); // logger id -> its file name, in the back end
    let answerLate;
    fake.on('create_data_logger', ({ loggerId, config }) => {
      const make = () => made.set(loggerId, config.filename) && 'ok';
      if (config.filename === 'b') return new Promise((resolve) => setTimeout(resolve, nextLate, make()));
      if (!madeOnAnswer) make();
      return new Promise((resolve) => (answerLate = () => resolve(madeOnAnswer ? make() : 'ok')));
    });
    fake.on('remove_data_logger', ({ loggerId }) => made.delete(loggerId) && 'ok');
    fake.on('list_data_loggers', () => [...made.keys()]);
    files.set('/w/b.json', plant('Plant B', 'b1', { loggers: [{ id: 'log2', config: { filename: 'b' } }] }));
    const { createLogger, dataLoggers } = await loggers();
    const outcome = createLogger('log2', { filename: 'a2' }).then(() => 'done', (error) => error.constructor.name);
    await vi.advanceTimersByTimeAsync(10);
    const opening = a.openListedWorkspace('/w/b.json').then(() => null, (error) => error.message);
    await vi.advanceTimersByTimeAsync(answeredAfter);
    answerLate();
    await vi.advanceTimersByTimeAsync(3100);
    // The Open waits a while for it: answered meanwhile, it was Plant A's.
    expect([await opening, await outcome]).toEqual([refusal, 'done']);
    if (refusal) {
      // Asked again once the back end has answered, the file opens.
      expect(get(s.currentWorkspace).name).toBe('Plant A');
      await a.openListedWorkspace('/w/b.json');
      await vi.advanceTimersByTimeAsync(3100);
    }
    expect([[...get(dataLoggers)].map(([id, entry]) => [id, entry.config.filename]), [...made]]).toEqual([[['log2', 'b']], [['log2', 'b']]]);
  });

  test('a file assigning a session whose assignment is still being made is refused once the wait ends', async () => {
    fake.on('assign_job_to_logger', held(() => backend.assignments.set('a1', 'log1') && 'ok'));
    files.set('/w/b.json', plant('Plant B', 'a1', { loggers: [{ id: 'log1', config: { filename: 'b' } }], logger_assignments: { a1: 'log1' } }));
    const { assignSessionToLogger } = await loggers();
    assignSessionToLogger('a1', 'log1');
    await vi.advanceTimersByTimeAsync(10);
    const opening = a.openListedWorkspace('/w/b.json').then(() => null, (error) => error.message);
    await vi.advanceTimersByTimeAsync(3500);
    expect([await opening, get(s.currentWorkspace).name]).toEqual(['Session a1 is still being assigned to a logger; try again in a moment', 'Plant A']);
    answer();
  });

  test.each([
    ['a logger removal', 'remove_data_logger', () => backend.loggers.delete('log1') && 'ok', async (l) => l.removeLogger('log1')],
    ['a logger config update', 'update_logger_config', () => 'ok', async (l) => l.applyLoggerConfig('log1', { filename: 'late' })],
    ['an unassignment', 'unassign_job_from_logger', () => backend.assignments.delete('a1') && 'ok', async (l) => l.unassignSessionFromLogger('a1')],
    ['a session settings change', 'update_monitoring_session', () => 'ok', async () => s.updateMonitoringSession('a1', { interval_ms: 900 })],
  ])('%s asked before the same file is opened again is answered first; the file then comes back whole, here, in the back end and in its file', async (_, heldCommand, reply, begin) => {
    files.set('/w/a.json', plant('Plant A', 'a1', { loggers: [{ id: 'log1', config: { filename: 'a' } }], logger_assignments: { a1: 'log1' } }));
    await a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(10);
    const l = await loggers();
    fake.on(heldCommand, held(reply));
    const outcome = begin(l).then(() => 'done', (error) => error.constructor.name);
    await vi.advanceTimersByTimeAsync(10);
    // Only the one call is held: the load's own calls answer at once.
    fake.on('remove_data_logger', ({ loggerId }) => backend.loggers.delete(loggerId) && 'ok');
    fake.on('unassign_job_from_logger', ({ jobId }) => backend.assignments.delete(jobId) && 'ok');
    fake.on('update_logger_config', () => 'ok');
    fake.on('update_monitoring_session', () => 'ok');
    const opening = a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(10);
    answer();
    await opening;
    await vi.advanceTimersByTimeAsync(3100);
    expect(await outcome).toBe('done');
    const stores = () => [
      [...get(l.loggerConfigs)], [...get(l.dataLoggers).keys()], [...get(l.loggerAssignments)],
      get(s.monitoringSessions).map((x) => [x.session_id, x.interval_ms]),
    ];
    const whole = [[['log1', { filename: 'a' }]], ['log1'], [['a1', 'log1']], [['a1', 500]]];
    expect(stores()).toEqual(whole);
    expect([[...backend.loggers], [...backend.assignments]]).toEqual([['log1'], [['a1', 'log1']]]);
    await a.saveWorkspace();
    const saved = files.get('/w/a.json');
    expect([saved.loggers.map((x) => [x.id, x.config]), saved.logger_assignments, saved.sessions.map((x) => x.interval_ms)])
      .toEqual([[['log1', { filename: 'a' }]], { a1: 'log1' }, [500]]);
  });

  test.each([
    ['a logger removal', 'remove_data_logger', () => backend.loggers.delete('log1') && 'ok', async (l) => l.removeLogger('log1'),
      (l) => [...get(l.dataLoggers).keys()], []],
    ['a logger config update', 'update_logger_config', () => 'ok', async (l) => l.applyLoggerConfig('log1', { filename: 'late' }),
      (l) => get(l.loggerConfigs).get('log1')?.filename, 'late'],
    ['an unassignment', 'unassign_job_from_logger', () => backend.assignments.delete('a1') && 'ok', async (l) => l.unassignSessionFromLogger('a1'),
      (l) => [...get(l.loggerAssignments)], []],
    ['a session settings change', 'update_monitoring_session', () => 'ok', async () => s.updateMonitoringSession('a1', { interval_ms: 900 }),
      () => get(s.monitoringSessions).find((x) => x.session_id === 'a1').interval_ms, 900],
  ])('%s answered after a New keeping the running sessions lands in the stores it kept', async (_, heldCommand, reply, begin, read, expected) => {
    files.set('/w/a.json', plant('Plant A', 'a1', { loggers: [{ id: 'log1', config: { filename: 'a' } }], logger_assignments: { a1: 'log1' } }));
    await a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(10);
    s.monitoringSessions.update((list) => [...list, session('r1', { isDisconnected: false })]);
    const l = await loggers();
    fake.on(heldCommand, held(reply));
    const outcome = begin(l).then(() => 'done', (error) => error.constructor.name);
    await vi.advanceTimersByTimeAsync(10);
    await a.createWorkspace('Line 2', true);
    answer();
    await vi.advanceTimersByTimeAsync(10);
    expect([await outcome, get(s.currentWorkspace).name, read(l)]).toEqual(['done', 'Line 2', expected]);
  });
});

describe('every kind of workspace call, answered within the wait or after it, across Open, New and Clear', () => {
  // Plant A holds paused session a1 and loggers log1 (a1 is assigned to it)
  // and log2; Plant B holds paused session b1 and nothing else.
  const plant = (name, id, extra = {}) => ({
    name, connections: [], charts: [], layout: { sidebar_width: 300 }, loggers: [], logger_assignments: {},
    sessions: [{ ...session(id), saved_logs: [], address_labels: {} }], ...extra,
  });
  const backend = backendKeepingState();
  beforeEach(async () => {
    vi.useFakeTimers();
    backend.reset();
    files.set('/w/a.json', plant('Plant A', 'a1', {
      loggers: [{ id: 'log1', config: { filename: 'a1' } }, { id: 'log2', config: { filename: 'a2' } }],
      logger_assignments: { a1: 'log1' },
    }));
    files.set('/w/b.json', plant('Plant B', 'b1'));
    await a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(10);
    l = await import('../../stores/loggerStore.js');
    resume = await import('../monitoring/resume.js');
    sessions = await import('../../stores/sessionStore.js');
  });
  afterEach(() => vi.useRealTimers());

  let l;
  let resume;
  let sessions;
  // [kind, held command, begin, the refusal once the wait has passed (null: it holds nothing up)]
  const calls = [
    ['a logger list', 'list_data_loggers', () => l.refreshLoggerList(), null],
    ['a logger creation', 'create_data_logger', () => l.createLogger('late', { filename: 'late' }),
      'Logger late is still being created; try again in a moment'],
    ['a logger removal', 'remove_data_logger', () => l.removeLogger('log2'),
      'Logger log2 is still being removed; try again in a moment'],
    ['a logger update', 'update_logger_config', () => l.applyLoggerConfig('log2', { filename: 'edited' }),
      'Logger log2 is still being changed; try again in a moment'],
    ['an assignment', 'assign_job_to_logger', () => l.assignSessionToLogger('a1', 'log2'),
      'Session a1 is still being assigned to a logger; try again in a moment'],
    ['an unassignment', 'unassign_job_from_logger', () => l.unassignSessionFromLogger('a1'),
      'Session a1 is still being unassigned from its logger; try again in a moment'],
    ['a settings change', 'update_monitoring_session', async () => s.updateMonitoringSession('a1', { start_address: 120 }),
      'The settings of session a1 are still being changed; try again in a moment'],
    ['a pause', 'stop_monitoring', () => s.stopMonitoring('a1'), 'Session a1 is still being paused; try again in a moment'],
    ['a traffic-log switch', 'set_logging_enabled', () => sessions.setTrafficLogging('a1', true),
      'The traffic log of session a1 is still being changed; try again in a moment'],
    ['a session start', 'read_register', () => s.startMonitoring({ ...session('x'), session_id: undefined }),
      'A session of 10.0.0.1:502 is still being started; try again in a moment'],
    ['a resume', 'read_register', () => resume.resumeSession(get(s.monitoringSessions)[0]),
      'A session of 10.0.0.1:502 is still being started; try again in a moment'],
  ];
  const replacers = [
    ['Open', () => a.openListedWorkspace('/w/b.json'), 'Plant B', ['b1']],
    ['New without the running sessions', () => a.createWorkspace('Fresh', false), 'Fresh', []],
    ['Clear', () => a.clearCurrentWorkspace(), undefined, []],
  ];
  const answeredAfter = [['within the wait', 1000], ['after it', 3500]];

  test.each(calls.flatMap((call) => answeredAfter.flatMap((when) => replacers.map((replacer) => [call[0], when[0], replacer[0], call, when[1], replacer]))))(
    '%s answered %s, with %s asked meanwhile: nothing of Plant A reaches the next workspace',
    async (_, __, ___, [, heldCommand, begin, refusal], answeredAt, [, replace, name, sessionIds]) => {
      // The call is held, and answers as the back end was when it came.
      let answer;
      fake.on(heldCommand, (args) => {
        const reply = backend.handlers[heldCommand](args);
        return new Promise((resolve) => (answer = () => resolve(reply)));
      });
      const outcome = begin().then(() => 'done', (error) => error.message);
      await vi.advanceTimersByTimeAsync(10);
      fake.on(heldCommand, backend.handlers[heldCommand]);
      const outcomeOf = (work) => work.then(() => 'replaced', (error) => String(error?.message ?? error));
      let replacing = outcomeOf(replace());
      await vi.advanceTimersByTimeAsync(answeredAt);
      if (answeredAt > 3000 && refusal) {
        // Refused before anything was replaced; asked again once answered, it goes ahead.
        expect([await replacing, get(s.currentWorkspace).name]).toEqual([refusal, 'Plant A']);
        answer();
        await vi.advanceTimersByTimeAsync(10);
        replacing = outcomeOf(replace());
      } else {
        answer();
      }
      await vi.advanceTimersByTimeAsync(3100);
      expect([await replacing, await outcome]).toEqual(['replaced', 'done']);

      const { dataLoggers, loggerAssignments, loggerConfigs } = l;
      expect([get(s.currentWorkspace)?.name, get(s.monitoringSessions).map((x) => [x.session_id, x.start_address])])
        .toEqual([name, sessionIds.map((id) => [id, 0])]);
      expect([[...get(dataLoggers).keys()], [...get(loggerConfigs).keys()], [...get(loggerAssignments)]]).toEqual([[], [], []]);
      expect([[...backend.sessions], [...backend.loggers], [...backend.assignments]])
        .toEqual([sessionIds.map((id) => [id, 'paused']), [], []]);
      if (name !== 'Plant B') return;
      await vi.advanceTimersByTimeAsync(2100);
      await a.saveWorkspace();
      const saved = files.get('/w/b.json');
      expect([saved.sessions.map((x) => [x.session_id, x.start_address]), saved.loggers, saved.logger_assignments])
        .toEqual([[['b1', 0]], [], {}]);
    },
  );

  test('two overlapping creations of one logger id keep the Open refused until both have answered', async () => {
    const answers = [];
    fake.on('create_data_logger', (args) => new Promise((resolve) => answers.push(() => resolve(backend.handlers.create_data_logger(args)))));
    const made = [l.createLogger('twice', { filename: 'first' }), l.createLogger('twice', { filename: 'second' })];
    await vi.advanceTimersByTimeAsync(10);
    fake.on('create_data_logger', backend.handlers.create_data_logger);
    const open = () => a.openListedWorkspace('/w/b.json').then(() => null, (error) => error.message);
    const refused = 'Logger twice is still being created; try again in a moment';
    const first = open();
    await vi.advanceTimersByTimeAsync(3100);
    expect(await first).toBe(refused);
    answers[0]();
    await vi.advanceTimersByTimeAsync(10);
    const second = open();
    await vi.advanceTimersByTimeAsync(3100);
    expect([await second, get(s.currentWorkspace).name]).toEqual([refused, 'Plant A']);
    answers[1]();
    await Promise.all(made);
    const third = open();
    await vi.advanceTimersByTimeAsync(3100);
    expect([await third, get(s.currentWorkspace).name, [...backend.loggers]]).toEqual([null, 'Plant B', []]);
  });

  test('a logger list asked before a removal and answered after it leaves the removed logger out of the page and the file', async () => {
    let answerList;
    fake.on('list_data_loggers', () => {
      const reply = [...backend.loggers];
      return new Promise((resolve) => (answerList = () => resolve(reply)));
    });
    const listed = l.refreshLoggerList();
    await vi.advanceTimersByTimeAsync(10);
    await l.removeLogger('log2');
    answerList();
    await listed;
    await vi.advanceTimersByTimeAsync(2100);
    expect([[...get(l.dataLoggers).keys()], files.get('/w/a.json').loggers.map((x) => x.id)]).toEqual([['log1'], ['log1']]);
  });

  test.each([
    ['Open', () => a.openListedWorkspace('/w/b.json')],
    ['Clear', () => a.clearCurrentWorkspace()],
  ])("after %s the logging stats leave with Plant A's loggers, and a refresh writes the next workspace's", async (_, replace) => {
    fake.on('get_logging_stats', () => [...backend.loggers].map((id) => ({ logger_id: id })));
    await l.refreshLoggingStats();
    expect(get(l.loggingStats)).toHaveLength(2);
    await replace();
    expect(get(l.loggingStats)).toEqual([]);
    await vi.advanceTimersByTimeAsync(3100);
    backend.loggers.add('next');
    await l.refreshLoggingStats();
    expect(get(l.loggingStats)).toEqual([{ logger_id: 'next' }]);
  });

  test('a slow load is superseded, not refused: an Open waits only for the calls already sent, and the load\'s creation begun meanwhile is undone', async () => {
    const many = Array.from({ length: 10 }, (_, i) => ({ id: `log${i}`, config: { filename: `f${i}` } }));
    files.set('/w/slow.json', plant('Plant S', 's1', { loggers: many }));
    fake.on('create_data_logger', (args) => new Promise((resolve) => setTimeout(() => resolve(backend.handlers.create_data_logger(args)), 600)));
    await a.openListedWorkspace('/w/slow.json');
    await vi.advanceTimersByTimeAsync(700);
    const opening = a.openListedWorkspace('/w/b.json').then(() => null, (error) => error.message);
    await vi.advanceTimersByTimeAsync(3100);
    expect([await opening, get(s.currentWorkspace).name, [...get(l.dataLoggers).keys()], [...backend.loggers]])
      .toEqual([null, 'Plant B', [], []]);
    // Plant A's two, then Plant S's first, the one on its way as Plant B was
    // opened, and the one begun while the Open waited, taken out again.
    expect(fake.argsOf('create_data_logger').map((x) => x.loggerId)).toEqual(['log1', 'log2', 'log0', 'log1', 'log2']);
  });

  // Plant S (/w/slow.json) holds three loggers, each created 600 ms after it is asked.
  const slowPlant = async () => {
    const three = Array.from({ length: 3 }, (_, i) => ({ id: `log${i}`, config: { filename: `f${i}` } }));
    files.set('/w/slow.json', plant('Plant S', 's1', { loggers: three }));
    fake.on('create_data_logger', (args) => new Promise((resolve) => setTimeout(() => resolve(backend.handlers.create_data_logger(args)), 600)));
    await a.openListedWorkspace('/w/slow.json');
    await vi.advanceTimersByTimeAsync(10);
  };
  const outcomeOf = (work) => work.then(() => null, (error) => String(error?.message ?? error));

  test('a change made while an Open waits for a loading workspace is saved into its file once loaded, and the Open comes', async () => {
    await slowPlant();
    const opening = outcomeOf(a.openListedWorkspace('/w/b.json'));
    await vi.advanceTimersByTimeAsync(10);
    s.sidebarWidth.set(450);
    await vi.advanceTimersByTimeAsync(3500);
    expect([await opening, get(s.currentWorkspace).name, files.get('/w/slow.json').layout.sidebar_width])
      .toEqual([null, 'Plant B', 450]);
  });

  test('a session removed while an Open waits leaves the back end, and the Open comes', async () => {
    fake.on('update_logger_config', (args) => new Promise((resolve) => setTimeout(() => resolve(backend.handlers.update_logger_config(args)), 1000)));
    const edited = outcomeOf(l.applyLoggerConfig('log2', { filename: 'edited' }));
    await vi.advanceTimersByTimeAsync(10);
    const opening = outcomeOf(a.openListedWorkspace('/w/b.json'));
    await vi.advanceTimersByTimeAsync(100);
    const removed = outcomeOf(s.removeMonitoringSession('a1'));
    await vi.advanceTimersByTimeAsync(5000);
    expect([await edited, await opening, await removed, get(s.currentWorkspace).name, [...backend.sessions]])
      .toEqual([null, null, null, 'Plant B', [['b1', 'paused']]]);
  });

  // Plant A's session a1 and logger log1, changed while an Open of a file
  // holding the same ids waits: the Open waits for that change too, and is
  // refused when it is still unanswered after the wait.
  test.each([
    ['a settings change', 'update_monitoring_session', () => s.updateMonitoringSession('a1', { start_address: 120 }),
      'The settings of session a1 are still being changed; try again in a moment'],
    ['a logger edit', 'update_logger_config', () => l.applyLoggerConfig('log1', { filename: 'a_edited' }),
      'Logger log1 is still being changed; try again in a moment'],
    ['a session removal', 'remove_monitoring_session', () => s.removeMonitoringSession('a1'),
      'Session a1 is still being removed; try again in a moment'],
  ])('%s begun while an Open waits, answered after the wait, refuses the Open of a file holding the same ids', async (_, command, begin, refusal) => {
    files.set('/w/same.json', plant('Plant Same', 'a1', { loggers: [{ id: 'log1', config: { filename: 'same' } }] }));
    fake.on('remove_data_logger', (args) => new Promise((resolve) => setTimeout(() => resolve(backend.handlers.remove_data_logger(args)), 1000)));
    const removed = outcomeOf(l.removeLogger('log2'));
    await vi.advanceTimersByTimeAsync(10);
    const opening = outcomeOf(a.openListedWorkspace('/w/same.json'));
    await vi.advanceTimersByTimeAsync(100);
    const late = backend.handlers[command];
    fake.on(command, (args) => new Promise((resolve) => setTimeout(() => resolve(late(args)), 5000)));
    const changed = outcomeOf(begin());
    await vi.advanceTimersByTimeAsync(10000);
    expect([await removed, await opening, await changed, get(s.currentWorkspace).name]).toEqual([null, refusal, null, 'Plant A']);
  });

  test('two Opens asked at once while a change is owed to a loading file: it is saved there, and the later Open wins', async () => {
    files.set('/w/c.json', plant('Plant C', 'c1'));
    await slowPlant();
    s.sidebarWidth.set(450);
    const toB = outcomeOf(a.openListedWorkspace('/w/b.json'));
    const toC = outcomeOf(a.openListedWorkspace('/w/c.json'));
    await vi.advanceTimersByTimeAsync(5000);
    expect([await toB, await toC, get(s.currentWorkspace).name, files.get('/w/slow.json').layout.sidebar_width])
      .toEqual(['Another workspace was asked for after this one: this one was dropped', null, 'Plant C', 450]);
    expect([[...backend.sessions], [...backend.loggers]]).toEqual([[['c1', 'paused']], []]);
  });

  // Plant B opened while Plant A's session removal is held: what the user does meanwhile.
  async function openBWhileRemovalHeld() {
    let answerRemoval;
    fake.on('remove_monitoring_session', (args) =>
      new Promise((resolve) => (answerRemoval = () => resolve(backend.handlers.remove_monitoring_session(args)))));
    const opening = a.openListedWorkspace('/w/b.json');
    await vi.advanceTimersByTimeAsync(10);
    fake.on('remove_monitoring_session', backend.handlers.remove_monitoring_session);
    await opening;
    return () => answerRemoval();
  }

  test("a logger list asked while Plant B's load waits for Plant A's session removal writes none of Plant A's loggers into Plant B", async () => {
    const answerRemoval = await openBWhileRemovalHeld();
    const listed = l.refreshLoggerList();
    await vi.advanceTimersByTimeAsync(10);
    expect(await listed).toEqual(['log1', 'log2']);
    answerRemoval();
    await vi.advanceTimersByTimeAsync(3100);
    expect([get(s.currentWorkspace).name, [...get(l.dataLoggers).keys()], [...backend.loggers]]).toEqual(['Plant B', [], []]);
    await a.saveWorkspace();
    expect(files.get('/w/b.json').loggers).toEqual([]);
  });

  test('a logger created while a load waits is kept alike in the page, the back end and the file', async () => {
    const answerRemoval = await openBWhileRemovalHeld();
    await l.createLogger('made_meanwhile', { filename: 'new' });
    answerRemoval();
    await vi.advanceTimersByTimeAsync(3100);
    expect([get(s.currentWorkspace).name, [...get(l.dataLoggers).keys()], [...backend.loggers]])
      .toEqual(['Plant B', ['made_meanwhile'], ['made_meanwhile']]);
    await vi.advanceTimersByTimeAsync(2100);
    expect(files.get('/w/b.json').loggers.map((x) => [x.id, x.config])).toEqual([['made_meanwhile', { filename: 'new' }]]);
  });

  test('a session creation of a load superseded while the start-up reset is pending is never sent', async () => {
    let answerReset;
    fake.on('kill_monitoring', () => new Promise((resolve) => (answerReset = () => resolve('ok'))));
    vi.resetModules();
    s = await import('../../stores/index.js');
    a = await import('./workspaceActions.js');
    (await import('../../stores/monitoringUpdates.js')).initializeBackendListeners();
    files.set('/w/c.json', plant('Plant C', 'c1'));
    fake.calls.length = 0;
    await a.openListedWorkspace('/w/b.json');
    await vi.advanceTimersByTimeAsync(10);
    await a.openListedWorkspace('/w/c.json');
    await vi.advanceTimersByTimeAsync(10);
    answerReset();
    await vi.advanceTimersByTimeAsync(3100);
    expect([get(s.currentWorkspace).name, fake.argsOf('create_inactive_session').map((x) => x.config.session_id)]).toEqual(['Plant C', ['c1']]);
  });
});

describe('a change the user makes while a workspace loads', () => {
  // Plant B's one session is created 1500 ms late.
  beforeEach(async () => {
    vi.useFakeTimers();
    files.set('/w/a.json', { name: 'Plant A', connections: [], sessions: [], charts: [], layout: { sidebar_width: 300 } });
    files.set('/w/b.json', {
      name: 'Plant B', connections: [], charts: [], layout: { sidebar_width: 300 },
      sessions: [{ ...session('b1'), saved_logs: [], address_labels: {} }],
    });
    await a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(10);
  });
  afterEach(() => vi.useRealTimers());
  const createdLate = (ms) => fake.on('create_inactive_session', () => new Promise((resolve) => setTimeout(resolve, ms, 'ok')));
  // Plant B's session is created once `answerCreation()` is called.
  let answerCreation;
  const createdWhenAnswered = () =>
    fake.on('create_inactive_session', () => new Promise((resolve) => (answerCreation = () => resolve('ok'))));

  test.each([
    ['a device added by hand', () => s.addDeviceManually('10.0.0.5', 502, 1, 'Late Pump'), (file) => file.connections.map((c) => c.name), ['Late Pump']],
    ['the sidebar widened', () => s.sidebarWidth.set(450), (file) => file.layout.sidebar_width, 450],
  ])('%s counts: marked, auto-saved once the load has ended, with what the load brought', async (_, change, inFile, expected) => {
    createdLate(1500);
    await a.openListedWorkspace('/w/b.json');
    await vi.advanceTimersByTimeAsync(200);
    change();
    await vi.advanceTimersByTimeAsync(1400);
    expect([get(s.monitoringSessions).map((x) => x.session_id), get(s.workspaceModified)]).toEqual([['b1'], true]);
    await vi.advanceTimersByTimeAsync(2100);
    const saved = files.get('/w/b.json');
    expect([inFile(saved), saved.sessions.map((x) => x.session_id), get(s.workspaceModified)]).toEqual([expected, ['b1'], false]);
  });

  test('made while a new workspace without a file loads, Open goes ahead and saves nothing', async () => {
    createdLate(1500);
    s.monitoringSessions.set([session('s1', { isDisconnected: true })]);
    await a.createWorkspace('Line 2', true);
    await vi.advanceTimersByTimeAsync(200);
    s.sidebarWidth.set(450);
    fake.calls.length = 0;
    const opening = a.openListedWorkspace('/w/a.json').then(() => 'opened', (error) => String(error?.message ?? error));
    await vi.advanceTimersByTimeAsync(2000);
    expect([await opening, get(s.currentWorkspace).name, fake.argsOf('save_workspace')]).toEqual(['opened', 'Plant A', []]);
  });

  test('a new workspace cleared while it loads is left cleared, not marked unsaved', async () => {
    createdLate(1500);
    s.monitoringSessions.set([session('s1', { isDisconnected: true })]);
    await a.createWorkspace('Line 2', true);
    await vi.advanceTimersByTimeAsync(200);
    // The Clear waits for the session's creation.
    const clearing = a.clearCurrentWorkspace();
    await vi.advanceTimersByTimeAsync(2000);
    await clearing;
    await vi.advanceTimersByTimeAsync(2000);
    expect([get(s.currentWorkspace), get(s.workspaceModified)]).toEqual([null, false]);
  });

  test('with the load stuck, another Open stops once with a message; asked again it waits for the load\'s creation, and comes once that is answered', async () => {
    createdWhenAnswered();
    await a.openListedWorkspace('/w/b.json');
    await vi.advanceTimersByTimeAsync(10);
    s.sidebarWidth.set(450);
    const refusal = a.openListedWorkspace('/w/a.json').catch((error) => error.message);
    await vi.advanceTimersByTimeAsync(3100);
    expect(await refusal).toBe('The workspace is still loading; try again in a moment');
    expect([get(s.currentWorkspace).name, get(s.workspaceModified)]).toEqual(['Plant B', true]);
    const again = a.openListedWorkspace('/w/a.json').catch((error) => error.message);
    await vi.advanceTimersByTimeAsync(3100);
    expect([await again, get(s.currentWorkspace).name]).toEqual(['Session b1 is still being created; try again in a moment', 'Plant B']);
    answerCreation();
    await vi.advanceTimersByTimeAsync(10);
    const opening = a.openListedWorkspace('/w/a.json');
    await vi.advanceTimersByTimeAsync(3100);
    await opening;
    expect(get(s.currentWorkspace).name).toBe('Plant A');
    expect(files.get('/w/b.json').layout.sidebar_width).toBe(450);
  });

  const fromClear = async () => {
    await a.clearCurrentWorkspace();
    await vi.advanceTimersByTimeAsync(10);
  };
  const replacers = [
    ['Open', () => a.openListedWorkspace('/w/a.json'), 'Plant A'],
    ['Clear', () => a.clearCurrentWorkspace(), undefined],
  ];
  test.each([
    ['after another workspace', async () => {}],
    ['as the first one after Clear', fromClear],
  ].flatMap((before) => replacers.map((replacer) => [before[0], replacer[0], before[1], replacer])))(
    'made in one loading %s, past the auto-save delay, then %s with the load stuck: it stops with a message until the load\'s creation is answered, and the change goes into its own file only',
    async (_, __, before, [, replace, nextName]) => {
      await before();
      createdWhenAnswered();
      await a.openListedWorkspace('/w/b.json');
      await vi.advanceTimersByTimeAsync(10);
      await s.addDeviceManually('10.0.0.5', 502, 1, 'Late Pump');
      await vi.advanceTimersByTimeAsync(2500);
      fake.calls.length = 0;
      const refusal = replace().then(() => 'replaced', (error) => error.message);
      await vi.advanceTimersByTimeAsync(3100);
      expect(await refusal).toBe('The workspace is still loading; try again in a moment');
      expect([get(s.currentWorkspace).name, get(s.workspaceModified)]).toEqual(['Plant B', true]);
      // Asked again, it waits for the load's creation: refused while that is unanswered.
      const again = replace().then(() => 'replaced', (error) => error.message);
      await vi.advanceTimersByTimeAsync(3100);
      expect([await again, get(s.currentWorkspace).name]).toEqual(['Session b1 is still being created; try again in a moment', 'Plant B']);
      // Once answered, the other workspace comes; Plant B's change lands in Plant B's file only.
      answerCreation();
      await vi.advanceTimersByTimeAsync(10);
      const replacing = replace();
      await vi.advanceTimersByTimeAsync(3100);
      await replacing;
      await vi.advanceTimersByTimeAsync(5000);
      expect(get(s.currentWorkspace)?.name).toBe(nextName);
      expect(fake.argsOf('save_workspace').map(({ filePath, workspace }) => [filePath, workspace.connections.map((c) => c.name)]))
        .toEqual([['/w/b.json', ['Late Pump']]]);
    },
  );

  test('a register charted on a session shown while another is still created stays charted, and is auto-saved', async () => {
    files.set('/w/c.json', {
      name: 'Plant C', connections: [], layout: { sidebar_width: 300 },
      sessions: ['c1', 'c2'].map((id) => ({ ...session(id), saved_logs: [], address_labels: {} })),
      charts: [{ id: 'monitoring_c1', series: [{ job_id: 'c1_0', register_address: 0, label: 'R0' }] }],
    });
    fake.on('create_inactive_session', ({ config }) =>
      config.session_id === 'c2' ? new Promise((resolve) => setTimeout(resolve, 1500, 'ok')) : 'ok');
    fake.on('get_register_processing_config', () => null);
    fake.on('get_modbus_logs', () => []);
    await a.openListedWorkspace('/w/c.json');
    await vi.advanceTimersByTimeAsync(100);
    expect(get(s.monitoringSessions).map((x) => x.session_id)).toEqual(['c1']);
    const { toggleChart } = await import('../monitoring/registerCharting.js');
    await toggleChart(get(s.monitoringSessions)[0], 1);
    await vi.advanceTimersByTimeAsync(1500 + 2100);
    const charted = (charts) => charts.find((c) => c.id === 'monitoring_c1').series.map((x) => x.register_address);
    expect(charted(Object.entries(get(s.chartData)).map(([id, series]) => ({ id, series })))).toEqual([0, 1]);
    expect([charted(files.get('/w/c.json').charts), get(s.workspaceModified)]).toEqual([[0, 1], false]);
  });

  test.each([
    ['Save', () => a.saveWorkspace()],
    ['Save and Close', async () => {
      const close = await import('../app/closeFlow.js');
      close.handleCloseRequest();
      const outcome = await close.saveAndClose();
      return outcome === 'failed' ? Promise.reject(new Error(get(close.closeSaveFailure))) : outcome;
    }],
  ])('%s with the load stuck stops after a while with a message; the change stays unsaved', async (_, save) => {
    fake.on('close_app', () => 'ok');
    createdLate(1e9);
    await a.openListedWorkspace('/w/b.json');
    await vi.advanceTimersByTimeAsync(10);
    await s.addDeviceManually('10.0.0.5', 502, 1, 'Late Pump');
    fake.calls.length = 0;
    const outcome = save().then(() => 'saved', (error) => error.message);
    await vi.advanceTimersByTimeAsync(3100);
    expect(await outcome).toBe('The workspace is still loading; try again in a moment');
    expect([fake.commands(), get(s.workspaceModified)]).toEqual([[], true]);
  });
});
