// An answer or an effect begun before a later change of the same thing here is not taken.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { changed, changing, unchangedSince } from './laterChanges.js';
import { FORMAT_CONFIG } from '../lib/dataFormats.js';
import { createFakeBridge, settle } from '../testing/fakeBridge.js';

const fake = createFakeBridge();
vi.mock('../lib/bridge.js', () => ({
  invoke: (c, a) => fake.invoke(c, a),
  listen: (e, h) => fake.listen(e, h),
  emit: async () => {},
  dialog: {},
}));

// An answer the back end gives only once released.
const held = () => {
  const hold = {};
  hold.answer = new Promise((resolve) => (hold.release = resolve));
  return hold;
};

test.each([
  ['nothing changed', true, () => {}],
  ['the same thing changed', false, () => changed('a')],
  ['another thing changed', true, () => changed('b')],
  ['one of several changed', false, () => changed('b', 'c')],
])('noted before %s: unchanged afterwards is %s', (_, unchangedAfter, change) => {
  const unchanged = unchangedSince('a', 'c');
  change();
  expect(unchanged()).toBe(unchangedAfter);
});

test('a change sent to the back end: nothing begun before it or while it is on its way is taken', async () => {
  let answer;
  const beforeIt = unchangedSince('a');
  const sending = changing('a', () => new Promise((resolve) => (answer = resolve)));
  expect(beforeIt()).toBe(false);
  // Begun while it is on its way, a read may tell the value from before it, whenever it answers.
  const whileOnItsWay = unchangedSince('a');
  expect(whileOnItsWay()).toBe(false);
  answer('ok');
  expect(await sending).toBe('ok');
  expect(whileOnItsWay()).toBe(false);
  const after = unchangedSince('a');
  expect(after()).toBe(true);
  await changing('a', () => Promise.reject(new Error('refused'))).catch(() => {});
  expect(after()).toBe(false);
  expect(unchangedSince('a')()).toBe(true);
});

describe('the paths of the stores', () => {
  let s;
  let sessions;
  let actions;
  let AUTO_SAVE_DELAY_MS;
  beforeEach(async () => {
    fake.reset();
    for (const command of ['update_register_label', 'update_register_format', 'update_register_scaling', 'set_auto_save_enabled']) {
      fake.on(command, () => 'ok');
    }
    fake.on('ping_device', () => ({ success: true, latency_ms: 1, error: null }));
    fake.on('list_data_loggers', () => []);
    fake.on('kill_monitoring', () => 'ok');
    fake.on('clear_job_processing_configs', () => 'ok');
    fake.on('get_all_sessions_with_logs', () => []);
    fake.on('save_workspace', () => 'saved');
    vi.resetModules();
    s = await import('./index.js');
    sessions = await import('./sessionStore.js');
    ({ AUTO_SAVE_DELAY_MS } = await import('./workspaceStore.js'));
    actions = await import('../components/workspace/workspaceActions.js');
    await (await import('./monitoringUpdates.js')).initializeBackendListeners();
  });
  afterEach(() => {
    s.cleanupAutoSave();
    vi.useRealTimers();
  });

  const scaling = { enabled: true, scale_factor: 2, offset: 0, units: 'V' };
  const SETTINGS = ['format', 'label', 'scaling'];
  const settingsOf = (config) => SETTINGS.filter((key) => key in config);

  // The back end holds "Old", Int16 and a scaling for register 7 of s1 as the table reads it again.
  test.each([
    ['a label typed', (write) => write.label('s1', 7, 'New'), ['format', 'scaling']],
    ['a format picked', (write) => write.format('s1', 7, 'Hex', FORMAT_CONFIG), ['label', 'scaling']],
    ['a scaling saved', (write) => write.scaling('s1', 7, { ...scaling, enabled: false }), ['format', 'label']],
    ["another register's label typed", (write) => write.label('s1', 8, 'New'), SETTINGS],
    ["another session's format picked", (write) => write.format('s2', 7, 'Hex', FORMAT_CONFIG), SETTINGS],
  ])("%s while a register's settings are read: the read answers the others", async (_, change, kept) => {
    const read = held();
    fake.on('get_register_processing_config', () => read.answer);
    const reading = sessions.readRegisterSettings('s1', 7);
    await change(sessions.registerSettingsWriter());
    read.release({ address: 7, format: 'Int16', label: 'Old', scaling });
    expect(settingsOf(await reading)).toEqual(kept);
  });

  test("a register's settings read while a write of its label is on its way answer no label, whenever they answer", async () => {
    const write = held();
    fake.on('update_register_label', () => write.answer);
    fake.on('get_register_processing_config', () => ({ address: 7, format: 'Int16', label: 'Old', scaling }));
    const writing = sessions.registerSettingsWriter().label('s1', 7, 'New');
    expect(settingsOf(await sessions.readRegisterSettings('s1', 7))).toEqual(['format', 'scaling']);
    write.release('ok');
    await writing;
    expect(settingsOf(await sessions.readRegisterSettings('s1', 7))).toEqual(SETTINGS);
  });

  const startupReads = [
    ['while the startup workspace is read', 'load_startup_workspace'],
    ['while the setting is read', 'is_auto_save_enabled'],
  ];
  test.each(startupReads)('the auto-save switch turned off %s stays off', async (_, slow) => {
    const answers = { load_startup_workspace: null, is_auto_save_enabled: true };
    const read = held();
    for (const [command, answer] of Object.entries(answers)) fake.on(command, () => (command === slow ? read.answer : answer));
    const starting = s.runWorkspaceStartup();
    await settle();
    expect(await actions.switchAutoSave()).toEqual({ enabled: false });
    read.release(answers[slow]);
    await starting;
    expect(get(s.autoSaveEnabled)).toBe(false);
    expect(fake.argsOf('set_auto_save_enabled')).toEqual([{ enabled: false }]);
  });

  // The back end holds auto-save off; the page starts with it on.
  test.each(startupReads)('the auto-save switch flipped %s and refused shows what the back end holds', async (_, slow) => {
    const answers = { load_startup_workspace: null, is_auto_save_enabled: false };
    const read = held();
    for (const [command, answer] of Object.entries(answers)) fake.on(command, () => (command === slow ? read.answer : answer));
    fake.on('set_auto_save_enabled', () => { throw 'lock poisoned'; });
    const starting = s.runWorkspaceStartup();
    await settle();
    const flipping = actions.switchAutoSave().catch(String);
    await settle();
    read.release(answers[slow]);
    expect(await flipping).toBe('lock poisoned');
    await starting;
    expect(get(s.autoSaveEnabled)).toBe(false);
  });

  const plantA = { name: 'A', connections: [], sessions: [], charts: [], layout: {} };

  // The back end's startup setting is what it was last told.
  test.each([
    ['its "no startup workspace" is on its way', 'set_startup_workspace'],
    ['it first saves the change still owed the file', 'save_workspace'],
  ])('a startup workspace chosen while a Clear %s stands', async (_, slow) => {
    let startup = '/w/a.json';
    const hold = held();
    const slowly = async (command) => {
      if (command === slow) await hold.answer;
    };
    fake.on('set_startup_workspace', async ({ workspacePath }) => {
      if (workspacePath === null) await slowly('set_startup_workspace');
      startup = workspacePath;
      return null;
    });
    fake.on('save_workspace', async () => {
      await slowly('save_workspace');
      return 'saved';
    });
    await s.loadWorkspace(plantA, '/w/a.json');
    s.sidebarWidth.set(300);
    const clearing = actions.clearCurrentWorkspace();
    await vi.waitFor(() => expect(fake.commands()).toContain(slow));
    s.currentWorkspacePath.set('/w/b.json');
    const choosing = actions.setStartupWorkspace();
    hold.release();
    await Promise.all([clearing, choosing]);
    expect(startup).toBe('/w/b.json');
  });

  test('a label whose back-end write answers after an auto-save wrote it leaves the workspace unmarked', async () => {
    vi.useFakeTimers();
    await s.loadWorkspace(plantA, '/w/a.json');
    const write = held();
    fake.on('update_register_label', () => write.answer);
    // As the register table saves a label.
    const markModified = s.markModifiedLater();
    s.setAddressLabel('s1', 0, 'Valve');
    const writing = sessions.registerSettingsWriter().label('s1', 0, 'Valve').then(markModified);
    expect(get(s.workspaceModified)).toBe(true);
    await vi.advanceTimersByTimeAsync(AUTO_SAVE_DELAY_MS);
    await settle();
    expect(get(s.workspaceModified)).toBe(false);
    expect(fake.argsOf('save_workspace')).toHaveLength(1);
    write.release('ok');
    await writing;
    expect(get(s.workspaceModified)).toBe(false);
  });

  test('the auto-save setting read at start-up is taken when the switch was left alone', async () => {
    fake.on('load_startup_workspace', () => null);
    fake.on('is_auto_save_enabled', () => false);
    await s.runWorkspaceStartup();
    expect(get(s.autoSaveEnabled)).toBe(false);
  });
});
