// Saves and resumes that are still on their way when the user opens or
// makes another workspace: each workspace keeps its own file, a save that
// fails first is shown, and a resume never lands in the workspace that came.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { basename, join } from 'node:path';
import { launchBrowser, startHost } from './harness.mjs';
import { startFakeDevice } from './fakeDevice.mjs';
import { holdNextCall, openApp, storeValue, until, waitForStore, workspaceMenu } from './app.mjs';

let host, browser, device, page, context;
before(async () => {
  [host, browser, device] = await Promise.all([startHost(), launchBrowser(), startFakeDevice()]);
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await device?.stop();
});
beforeEach(async () => {
  await context?.close();
  device.setDelay(0);
  ({ page, context } = await openApp(browser, host));
});

const panel = () => page.getByRole('region', { name: 'Workspace' });
const current = () => panel().getByRole('group', { name: 'Current workspace' });
const choose = async (entry) => (await workspaceMenu(page)).getByRole('menuitem', { name: entry }).click();
// Waits until the sidebar shows the workspace `name` (none: null) with its file.
const shows = (name, file) => Promise.all([
  name ? current().getByText(name, { exact: true }).waitFor() : panel().getByText('No workspace loaded').waitFor(),
  file ? current().getByText(file, { exact: true }).waitFor() : null,
]);

const savedFile = (path) => JSON.parse(readFileSync(path, 'utf8')).workspace;
const backend = (command, args) => page.evaluate(([c, a]) => window.__PELLORIN__.invoke(c, a), [command, args]);
const stores = (body, arg) => page.evaluate(body, arg);

// A workspace file holding paused sessions of the fake device, each with
// one request in its traffic log.
const trafficLog = [{ timestamp: 1700000000000, direction: 'Tx', hex_string: '00 01 00 00 00 06 01 03 00 00 00 04', function_code: 3, device_id: 1, error: null }];
async function writeWorkspace(path, name, ...sessionIds) {
  const workspace = {
    name, connections: [], charts: [], layout: { sidebar_width: 320, panel_heights: {}, active_tabs: {} },
    sessions: sessionIds.map((sessionId) => ({
      session_id: sessionId, ip: '127.0.0.1', port: device.port, device_id: 1, reg_type: 'holding_registers',
      start_address: 0, count: 4, interval_ms: 200, address_offset: 0, saved_logs: trafficLog, address_labels: {},
    })),
  };
  await backend('save_workspace', { workspace, filePath: path });
}

// Writes Plant A (session sess_a) and, when named, Plant B (sess_b); opens Plant A.
async function openPlantA(a, b = null) {
  await writeWorkspace(a, 'Plant A', 'sess_a');
  if (b) await writeWorkspace(b, 'Plant B', 'sess_b');
  await open(a);
  await shows('Plant A', basename(a));
  await waitForStore(page, 'monitoringSessions', (list) => list.length === 1);
}

async function clearWorkspace() {
  await choose(/Clear Workspace/);
  const dialog = page.getByRole('dialog', { name: 'Clear Workspace' });
  await dialog.getByRole('button', { name: 'Clear Workspace' }).click();
}

async function open(path) {
  await host.post('/__test/answers', [path]);
  await choose(/Open Workspace/);
}

describe('a save of Plant A still on its way when another workspace comes', () => {
  const labelOf = (workspace, id) => workspace.sessions.find((s) => s.session_id === id)?.address_labels;
  const ways = [
    ['Open Plant B, while the save fetches its traffic logs', 'get_all_sessions_with_logs',
      async () => open(join(host.dir, 'plant_b.json')), 'Plant B', 'plant_b.json', ['sess_b']],
    ['New Workspace without the settings, while the save writes its file', 'save_workspace', async () => {
      await choose(/New Workspace/);
      const dialog = page.getByRole('dialog', { name: 'New Workspace' });
      await dialog.getByLabel('Workspace Name:').fill('Line 2');
      await dialog.getByLabel('Keep all settings').uncheck();
      await dialog.getByRole('button', { name: 'Create' }).click();
    }, 'Line 2', null, []],
    ['Clear, while the save fetches its traffic logs', 'get_all_sessions_with_logs', clearWorkspace, null, null, []],
  ];

  for (const [way, heldCommand, replace, nextName, nextFile, nextSessions] of ways) {
    test(`${way}: A's file gets A, the next workspace keeps its own`, async () => {
      const a = join(host.dir, 'plant_a.json');
      const b = join(host.dir, 'plant_b.json');
      await openPlantA(a, b);

      // A label typed in Plant A; its auto-save comes 2 s later and is held.
      const save = await holdNextCall(context, heldCommand);
      await stores(() => window.__pellorin.stores.setAddressLabel('sess_a', 1, 'Valve'));
      await save.reached;
      await replace();
      // The other workspace waits for the save.
      await panel().getByRole('status').getByText('Loading...').waitFor();
      assert.equal(await current().getByText('Plant A', { exact: true }).count(), 1);
      save.release();
      await shows(nextName, nextFile);
      await panel().getByRole('status').waitFor({ state: 'detached' });
      await waitForStore(page, 'monitoringSessions', (list) => list.map((s) => s.session_id).join() === nextSessions.join());

      const savedA = savedFile(a);
      assert.equal(savedA.name, 'Plant A');
      assert.deepEqual(savedA.sessions.map((s) => [s.session_id, s.saved_logs]), [['sess_a', trafficLog]]);
      assert.deepEqual(labelOf(savedA, 'sess_a'), { 1: 'Valve' });
      const writtenA = statSync(a).mtimeMs;

      // The next workspace's change is saved into its own file; without a
      // file there is nothing it could be saved into.
      const writtenB = statSync(b).mtimeMs;
      await stores(() => window.__pellorin.stores.addDevice({ id: 9, ip: '192.0.2.9', port: 502, name: 'Pump' }));
      if (nextFile) {
        await until(() => statSync(b).mtimeMs !== writtenB, { what: "Plant B's auto-save" });
        assert.deepEqual(savedFile(b).connections.map((c) => c.name), ['Pump']);
      } else {
        assert.equal(await storeValue(page, 'currentWorkspacePath'), null);
      }
      await shows(nextName, nextFile);
      assert.equal(await panel().getByText('plant_a.json', { exact: true }).count(), 0);
      assert.equal(statSync(a).mtimeMs, writtenA, "nothing more is written into Plant A's file");
      await context.unroute('**/__pellorin/call*');
    });
  }
});

// Plant A's folder goes away; a label is typed, and Open is chosen before
// its auto-save is due, or once that auto-save has failed.
for (const [when, afterAutoSave] of [['before its auto-save is due', false], ['once its auto-save has failed', true]]) {
  test(`a change that cannot be saved, Open chosen ${when}: the failed save is shown and Plant A stays open with it; asked again, Plant B comes`, async () => {
    const folder = join(host.dir, afterAutoSave ? 'site_failed' : 'site_due');
    mkdirSync(folder, { recursive: true });
    const a = join(folder, 'plant_a.json');
    const b = join(host.dir, 'plant_b2.json');
    await openPlantA(a, b);
    rmSync(folder, { recursive: true, force: true });
    const menu = await workspaceMenu(page);
    const autoSaveFailed = afterAutoSave &&
      page.waitForEvent('console', { predicate: (message) => message.text().startsWith('Auto-save failed:'), timeout: 10000 });
    await host.post('/__test/answers', [b]);
    await stores(() => window.__pellorin.stores.setAddressLabel('sess_a', 1, 'Valve'));
    await autoSaveFailed;
    await menu.getByRole('menuitem', { name: /Open Workspace/ }).click();

    await panel().getByRole('alert').getByText(/^Failed to save workspace: Failed to write workspace file: /).waitFor();
    await shows('Plant A', 'plant_a.json');
    await panel().getByLabel('Workspace has unsaved changes').waitFor();
    assert.deepEqual((await storeValue(page, 'monitoringSessions')).map((s) => s.session_id), ['sess_a']);
    assert.deepEqual((await storeValue(page, 'sessionAddressLabels')).sess_a, { 1: 'Valve' });

    // Knowing the change is in no file, the user opens Plant B again.
    await open(b);
    await shows('Plant B', 'plant_b2.json');
    await waitForStore(page, 'monitoringSessions', (list) => list.map((s) => s.session_id).join() === 'sess_b');
  });
}

test('an auto-save that comes due while Save As writes the copy goes into the copy: the workspace stays on the copy', async () => {
  const a = join(host.dir, 'sa_plant.json');
  const copy = join(host.dir, 'sa_plant_copy.json');
  await openPlantA(a);

  const copyWritten = await holdNextCall(context, 'save_workspace');
  await host.post('/__test/answers', [copy]);
  await choose(/Save Workspace As/);
  await copyWritten.reached;
  // A label typed while the copy is written: its auto-save comes due and waits behind the copy.
  await stores(() => window.__pellorin.stores.setAddressLabel('sess_a', 1, 'Valve'));
  await waitForStore(page, 'autoSaveInProgress', (saving) => saving === true);
  copyWritten.release();
  await waitForStore(page, 'autoSaveInProgress', (saving) => saving === false);
  await context.unroute('**/__pellorin/call*');

  assert.equal(await storeValue(page, 'currentWorkspacePath'), copy);
  await shows('Plant A', 'sa_plant_copy.json');
  assert.deepEqual(savedFile(copy).sessions[0].address_labels, { 1: 'Valve' });
  assert.deepEqual(savedFile(a).sessions[0].address_labels, {});

  // The next change goes into the copy too.
  const writtenA = statSync(a).mtimeMs;
  const writtenCopy = statSync(copy).mtimeMs;
  await stores(() => window.__pellorin.stores.setAddressLabel('sess_a', 2, 'Pump'));
  await until(() => statSync(copy).mtimeMs !== writtenCopy, { what: "the copy's auto-save" });
  assert.deepEqual(savedFile(copy).sessions[0].address_labels, { 1: 'Valve', 2: 'Pump' });
  assert.equal(statSync(a).mtimeMs, writtenA);
});

test('New keeping all settings, asked while an opened file still recreates its sessions, keeps every one of them', async () => {
  const b = join(host.dir, 'plant_b4.json');
  await writeWorkspace(b, 'Plant B', 'sess_b1', 'sess_b2');
  const recreated = await holdNextCall(context, 'create_inactive_session');
  await open(b);
  await recreated.reached;
  // The menu is usable again while the file's sessions are recreated.
  await shows('Plant B', 'plant_b4.json');
  await panel().getByRole('status').waitFor({ state: 'detached' });
  await choose(/New Workspace/);
  const dialog = page.getByRole('dialog', { name: 'New Workspace' });
  await dialog.getByLabel('Workspace Name:').fill('Line 2');
  assert.equal(await dialog.getByLabel('Keep all settings').isChecked(), true);
  await dialog.getByRole('button', { name: 'Create' }).click();
  await panel().getByRole('status').getByText('Loading...').waitFor();
  recreated.release();

  await dialog.waitFor({ state: 'detached' });
  await shows('Line 2', null);
  const kept = await waitForStore(page, 'monitoringSessions', (list) => list.length === 2);
  assert.deepEqual(kept.map((s) => s.session_id).sort(), ['sess_b1', 'sess_b2']);
  await context.unroute('**/__pellorin/call*');
});

test('Plant opened again while its session resumes: the file\'s paused session stays as the file holds it', async () => {
  const file = join(host.dir, 'plant.json');
  await writeWorkspace(file, 'Plant', 'sess_plant');
  const before = readFileSync(file, 'utf8');
  await open(file);
  await shows('Plant', 'plant.json');
  await page.locator('[data-session-item]').getByText('PAUSED').click();

  // The resume's start is answered only once the file, opened again
  // meanwhile, waits for it: the back end has started the session by then.
  const resumeEnded = page.waitForEvent('console', {
    predicate: (message) => message.text().startsWith('[Resume] Resume process completed'),
    timeout: 20000,
  });
  const openWaits = page.waitForEvent('console', {
    predicate: (message) => message.text().startsWith('Waiting for changes of an earlier workspace under way:'),
    timeout: 20000,
  });
  const started = await holdNextCall(context, 'start_monitoring', { answeredLate: true });
  let epoch;
  try {
    await page.getByRole('button', { name: 'Resume', exact: true }).click();
    await started.reached;
    await page.getByRole('button', { name: 'Resuming...' }).waitFor();
    epoch = await storeValue(page, 'workspaceEpoch');
    await choose(/plant\.json/);
    await openWaits;
  } finally {
    await started.release();
  }
  // The file's load begins (once the saves before it have ended) and ends
  // after the resume's session calls have.
  await waitForStore(page, 'workspaceEpoch', (now) => now > epoch);
  await page.evaluate(() => window.__pellorin.stores.workspaceLoaded());
  await resumeEnded;
  // The load recreates the file's session once the resume's start was undone.
  await waitForStore(page, 'monitoringSessions', (list) => list.some((s) => s.session_id === 'sess_plant'));

  const sessions = await storeValue(page, 'monitoringSessions');
  assert.deepEqual(sessions.map((s) => [s.session_id, s.isDisconnected]), [['sess_plant', true]]);
  assert.deepEqual((await backend('get_all_sessions_with_logs')).map((s) => s.session_id), ['sess_plant']);
  await page.locator('[data-session-item]').getByText('PAUSED').waitFor();
  const requests = device.requests;
  // Several poll intervals, and past the auto-save's 2 s: nothing polls, nothing is written.
  await page.waitForTimeout(2500);
  assert.equal(device.requests, requests, 'the device is still polled');
  assert.equal(readFileSync(file, 'utf8'), before);
  assert.equal(await storeValue(page, 'workspaceModified'), false);
});

describe('a load whose back-end call never answers', () => {
  test('Open of Plant A stuck recreating its session: Open of Plant B is refused with a message while it is unanswered, the menu stays usable, and once answered Plant B opens', async () => {
    const a = join(host.dir, 'stuck_a.json');
    const b = join(host.dir, 'stuck_b.json');
    await writeWorkspace(a, 'Plant A', 'sess_a');
    await writeWorkspace(b, 'Plant B', 'sess_b');
    const create = await holdNextCall(context, 'create_inactive_session');
    try {
      await open(a);
      await create.reached;
      await shows('Plant A', 'stuck_a.json');
      await open(b);
      await page.getByText('Session sess_a is still being created; try again in a moment', { exact: true }).waitFor();
      await shows('Plant A', 'stuck_a.json');
      const entries = (await workspaceMenu(page)).getByRole('menuitem');
      await entries.getByText('Clear Workspace').waitFor();
      const disabled = [];
      for (const entry of await entries.all()) if (await entry.isDisabled()) disabled.push(await entry.innerText());
      assert.deepEqual(disabled, []);
      await page.keyboard.press('Escape');
    } finally {
      await create.release();
    }
    await waitForStore(page, 'monitoringSessions', (list) => list.length === 1 && list[0].session_id === 'sess_a');
    await open(b);
    await shows('Plant B', 'stuck_b.json');
    await waitForStore(page, 'monitoringSessions', (list) => list.length === 1 && list[0].session_id === 'sess_b');
    assert.deepEqual((await backend('get_all_sessions_with_logs')).map((x) => x.session_id), ['sess_b']);
  });
});

test('a session started in Plant A whose device answers late, then Open of Plant B: refused until answered, then Plant B holds only its own', async () => {
  const a = join(host.dir, 'start_a.json');
  const b = join(host.dir, 'start_b.json');
  await writeWorkspace(a, 'Plant A');
  await writeWorkspace(b, 'Plant B', 'sess_b');
  const savedB = readFileSync(b, 'utf8');
  await open(a);
  await shows('Plant A', 'start_a.json');

  await stores((port) => window.__pellorin.stores.addDevice({ id: 1, ip: '127.0.0.1', port, name: 'Boiler' }), device.port);
  await page.locator('[data-device-item]').filter({ hasText: 'Boiler' }).click();
  await page.getByRole('heading', { name: 'Read Configuration' }).waitFor();
  await page.getByLabel('Start Address', { exact: true }).fill('0');
  await page.getByLabel('Count', { exact: true }).fill('4');
  // The start's test read reaches the device only once the Open of Plant B was refused.
  const testRead = await holdNextCall(context, 'read_register');
  try {
    await page.getByRole('button', { name: 'Start Session' }).click();
    await testRead.reached;
    await open(b);
    await page.getByText(`A session of 127.0.0.1:${device.port} is still being started; try again in a moment`, { exact: true }).waitFor();
  } finally {
    await testRead.release();
  }
  // Answered, the session is Plant A's; asked again, Plant B opens and holds only its own.
  await waitForStore(page, 'monitoringSessions', (list) => list.length === 1);
  await shows('Plant A', 'start_a.json');
  await open(b);
  await shows('Plant B', 'start_b.json');
  await waitForStore(page, 'monitoringSessions', (list) => list.some((s) => s.session_id === 'sess_b'));

  assert.deepEqual((await storeValue(page, 'monitoringSessions')).map((s) => [s.session_id, s.isDisconnected]), [['sess_b', true]]);
  assert.deepEqual((await backend('get_all_sessions_with_logs')).map((s) => s.session_id), ['sess_b']);
  assert.equal(await storeValue(page, 'workspaceModified'), false);
  assert.equal(readFileSync(b, 'utf8'), savedB);
  // Plant A's started session went into Plant A's file before Plant B came.
  assert.equal(savedFile(a).sessions.length, 1);
});

test('a device added by hand while Plant B recreates its session is a change: marked, then auto-saved into its file', async () => {
  const b = join(host.dir, 'added_b.json');
  await writeWorkspace(b, 'Plant B', 'sess_b');
  const recreated = await holdNextCall(context, 'create_inactive_session');
  try {
    await open(b);
    await recreated.reached;
    await shows('Plant B', 'added_b.json');
    await page.getByRole('button', { name: /^Add Device/ }).click();
    const dialog = page.getByRole('dialog', { name: 'Add Device Manually' });
    await dialog.getByLabel('IP Address:').fill('192.0.2.7');
    await dialog.getByLabel('Device Name (Optional):').fill('Late Pump');
    await dialog.getByRole('button', { name: 'Add', exact: true }).click();
    await page.locator('[data-device-item]').filter({ hasText: 'Late Pump' }).waitFor();
  } finally {
    await recreated.release();
  }
  await waitForStore(page, 'monitoringSessions', (list) => list.length === 1);
  assert.equal(await storeValue(page, 'workspaceModified'), true);
  await until(() => savedFile(b).connections.length === 1, { what: "Plant B's auto-save" });
  const saved = savedFile(b);
  assert.deepEqual([saved.connections.map((c) => c.name), saved.sessions.map((s) => s.session_id)], [['Late Pump'], ['sess_b']]);
  await waitForStore(page, 'workspaceModified', (modified) => modified === false);
});

test("a logger of Plant A still being created when Plant B, holding a logger of that id, is opened: the Open is refused until it is answered, then Plant B's logger keeps it", async () => {
  const a = join(host.dir, 'logger_a.json');
  const b = join(host.dir, 'logger_b.json');
  const [dirA, dirB] = [join(host.dir, 'logs_a'), join(host.dir, 'logs_b')];
  const config = (dir) => ({
    enabled: true, format: 'Csv', delimiter: ',', include_timestamp: true, include_date: true, include_time: true,
    include_milliseconds: false, rotation: 'None', base_file_path: dir, filename: 'rows', buffer_size: 8192,
    auto_flush_interval: { secs: 5, nanos: 0 },
  });
  await writeWorkspace(a, 'Plant A');
  await backend('save_workspace', { filePath: b, workspace: {
    name: 'Plant B', connections: [], charts: [], sessions: [], layout: { sidebar_width: 320, panel_heights: {}, active_tabs: {} },
    loggers: [{ id: 'log1', config: config(dirB) }], logger_assignments: {},
  } });
  await open(a);
  await shows('Plant A', 'logger_a.json');
  await page.keyboard.press('Control+5');
  await page.getByRole('heading', { name: 'Data Logger Manager' }).waitFor();
  await page.getByRole('button', { name: 'Create Logger' }).click();
  const dialog = page.getByRole('dialog', { name: 'Create Data Logger' });
  await dialog.getByLabel('Logger ID').fill('log1');
  await dialog.getByLabel('Folder Path').fill(dirA);
  await dialog.getByLabel('Filename (without extension)').fill('rows');
  // Plant A's creation reaches the back end only once the Open was refused.
  const created = await holdNextCall(context, 'create_data_logger');
  try {
    await dialog.getByRole('button', { name: 'Create', exact: true }).click();
    await created.reached;
    // The dialog still waits for the creation: the shortcut opens the file.
    await host.post('/__test/answers', [b]);
    await page.keyboard.press('Control+o');
    await page.getByText('Logger log1 is still being created; try again in a moment', { exact: true }).waitFor();
  } finally {
    await created.release();
  }
  await shows('Plant A', 'logger_a.json');
  await until(async () => (await backend('list_data_loggers')).includes('log1'), { what: "Plant A's logger" });
  await host.post('/__test/answers', [b]);
  await page.keyboard.press('Control+o');
  await shows('Plant B', 'logger_b.json');
  await page.getByRole('article').getByRole('heading', { name: 'log1' }).waitFor();
  await until(async () => (await backend('list_data_loggers')).includes('log1'), { what: "Plant B's logger" });

  // A row logged into log1 goes to Plant B's folder.
  await backend('assign_job_to_logger', { jobId: 'j1', loggerId: 'log1' });
  await backend('log_register_data_command', { request: {
    job_id: 'j1', connection_id: 'c', device_id: 1, register_type: 'holding_registers', scaling_applied: false,
    scaled_value: null, units: null, label: null,
    register_value: { address: 0, raw_value: 42, formatted_value: '42', format: 'UInt16',
      timestamp: { secs_since_epoch: 1700000000, nanos_since_epoch: 0 }, quality: 'Good' },
  } });
  await backend('flush_all_loggers');
  const rows = (dir) => (existsSync(dir) ? readdirSync(dir).map((f) => readFileSync(join(dir, f), 'utf8')).join('') : '');
  assert.match(rows(dirB), /42/);
  assert.doesNotMatch(rows(dirA), /42/);
  assert.equal(await storeValue(page, 'workspaceModified'), false);
});

test("a logger list of Plant A answered once Plant B, which has none, was opened writes no card and nothing into Plant B's file", async () => {
  const a = join(host.dir, 'list_a.json');
  const b = join(host.dir, 'list_b.json');
  await writeWorkspace(b, 'Plant B');
  await backend('save_workspace', { filePath: a, workspace: {
    name: 'Plant A', connections: [], charts: [], sessions: [], layout: { sidebar_width: 320, panel_heights: {}, active_tabs: {} },
    loggers: [{ id: 'LA', config: {
      enabled: true, format: 'Csv', delimiter: ',', include_timestamp: true, include_date: true, include_time: true,
      include_milliseconds: false, rotation: 'None', base_file_path: join(host.dir, 'logs_la'), filename: 'rows', buffer_size: 8192,
      auto_flush_interval: { secs: 5, nanos: 0 },
    } }], logger_assignments: {},
  } });
  await open(a);
  await shows('Plant A', 'list_a.json');
  await until(async () => (await backend('list_data_loggers')).includes('LA'), { what: "Plant A's logger" });
  // The view's list is carried out in Plant A, and answered only once Plant B was opened.
  const listed = await holdNextCall(context, 'list_data_loggers', { answeredLate: true });
  try {
    await page.keyboard.press('Control+5');
    await page.getByRole('heading', { name: 'Data Logger Manager' }).waitFor();
    await listed.reached;
    await open(b);
    await shows('Plant B', 'list_b.json');
    await until(async () => (await backend('list_data_loggers')).length === 0, { what: "Plant A's logger leaving the back end" });
  } finally {
    await listed.release();
  }
  // The answer is in: a change of the user's makes Plant B auto-save what the page holds.
  await page.getByText('No data loggers configured').waitFor();
  await stores(() => window.__pellorin.stores.sidebarWidth.set(400));
  await until(() => savedFile(b).layout.sidebar_width === 400, { what: "Plant B's auto-save" });
  assert.deepEqual(savedFile(b).loggers, []);
  assert.equal(await page.getByRole('article', { name: 'Logger LA' }).count(), 0);
});
