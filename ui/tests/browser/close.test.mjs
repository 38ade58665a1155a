// Closing the main window: the back end cancels the close and reports it;
// the page asks about unsaved changes and ends the program with close_app.
// Every path that closes ends the test host, so each test starts its own.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startHost } from './harness.mjs';
import { holdNextCall, openApp, storeValue, until } from './app.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

describe('closing the main window', () => {
  let host, page, context;
  const unsaved = () => page.getByRole('dialog', { name: 'Unsaved Changes' });
  // The request reaches the page as an event, after the host has answered:
  // each is waited for until the page has handled it, so none comes late
  // into a later step (an Escape, a click).
  let requests = 0;
  const handled = () => page.evaluate(() => window.closeRequestsHandled);
  const requestClose = async () => {
    const sent = ++requests;
    const answer = await host.post('/__test/close/main');
    await until(async () => (await handled()) === sent, { what: `close request ${sent} handled by the page` });
    return answer;
  };
  const addDevice = (id) =>
    page.evaluate((n) => window.__pellorin.backendApi.addDeviceManually('192.0.2.1', 502, n, `Pump ${n}`, false), id);
  const hostAlive = () => page.evaluate(() => window.__PELLORIN__.invoke('is_auto_save_enabled'));

  afterEach(async () => {
    await context?.close();
    await host?.stop();
  });
  const start = async () => {
    host = await startHost();
    ({ page, context } = await openApp(browser, host));
    // Heard after the page's own listener, which the start-up put in place.
    requests = 0;
    await page.evaluate(() => {
      window.closeRequestsHandled = 0;
      return window.__PELLORIN__.event.listen('app-close-requested', () => (window.closeRequestsHandled += 1)).then(() => {});
    });
  };

  test('with nothing changed ends the program at once', async () => {
    await start();
    assert.deepEqual(await requestClose(), { closed: false });
    assert.equal(await host.exited, 0);
    assert.equal(await unsaved().count(), 0);
  });

  test('Cancel keeps the window open; a later request asks again', async () => {
    await start();
    await addDevice(1);
    // The question comes above a dialog that is already open.
    await page.getByRole('button', { name: /^Add Device/ }).click();
    const addDialog = page.getByRole('dialog', { name: 'Add Device Manually' });
    await addDialog.waitFor();
    await requestClose();
    await unsaved().getByText('Workspace "Untitled" has unsaved changes.').waitFor();
    await unsaved().getByText('Do you want to save your changes before closing?').waitFor();
    await unsaved().getByRole('button', { name: 'Cancel' }).click();
    await unsaved().waitFor({ state: 'detached' });
    assert.equal(await hostAlive(), true);
    // A second request while the dialog is shown changes nothing.
    await requestClose();
    await unsaved().waitFor();
    await requestClose();
    assert.equal(await unsaved().count(), 1);
    // Escape answers the question on top only.
    await page.keyboard.press('Escape');
    await unsaved().waitFor({ state: 'detached' });
    assert.equal(await addDialog.count(), 1);
    assert.equal(await hostAlive(), true);
  });

  test('Close Without Saving ends the program and writes nothing', async () => {
    await start();
    await addDevice(1);
    await requestClose();
    await unsaved().getByRole('button', { name: 'Close Without Saving' }).click();
    assert.equal(await host.exited, 0);
    const calls = await fetch(`${host.base}/__test/calls`).catch(() => null);
    assert.equal(calls, null, 'the host is gone');
  });

  test('Save and Close saves to the workspace file, then closes; a request while it saves asks nothing', async () => {
    await start();
    const file = join(host.dir, 'plant.json');
    await addDevice(1);
    await page.evaluate((f) => window.__pellorin.stores.saveWorkspaceToPath(f), file);
    assert.equal(await storeValue(page, 'workspaceModified'), false);
    await addDevice(2);
    assert.equal(await storeValue(page, 'workspaceModified'), true);
    const name = (await storeValue(page, 'currentWorkspace')).name;
    await requestClose();
    await unsaved().getByText(`Workspace "${name}" has unsaved changes.`).waitFor();
    const save = await holdNextCall(context, 'save_workspace');
    await unsaved().getByRole('button', { name: 'Save and Close' }).click();
    await save.reached;
    await requestClose();
    assert.equal(await unsaved().count(), 0);
    await save.release();
    assert.equal(await host.exited, 0);
    const saved = JSON.parse(readFileSync(file, 'utf8'));
    assert.deepEqual(saved.workspace.connections.map((c) => c.name), ['Pump 1', 'Pump 2']);
  });

  test('Save and Close without a file asks where to save; a cancelled dialog asks again', async () => {
    await start();
    const target = join(host.dir, 'chosen');
    await host.post('/__test/answers', [null, target]);
    await addDevice(7);
    await requestClose();
    await unsaved().getByRole('button', { name: 'Save and Close' }).click();
    // Cancelled: the window stays, and the question is back.
    await unsaved().getByRole('button', { name: 'Save and Close' }).waitFor();
    assert.equal(await hostAlive(), true);
    const calls = await host.get('/__test/calls');
    assert.deepEqual(calls.map((c) => [c.op, c.args]), [
      ['dialog.save', { title: 'Save Workspace', defaultPath: 'workspace.json', filters: [{ name: 'Workspace Files', extensions: ['json'] }] }],
    ]);

    await unsaved().getByRole('button', { name: 'Save and Close' }).click();
    assert.equal(await host.exited, 0);
    const saved = JSON.parse(readFileSync(`${target}.json`, 'utf8'));
    assert.deepEqual(saved.workspace.connections.map((c) => c.id), ['192.0.2.1:502:7']);
  });

  test('Save and Close writes the typed name with the dialog\'s extension, also after a dot of its own', async () => {
    await start();
    await host.post('/__test/answers', [join(host.dir, 'Line 3 v1.2')]);
    await addDevice(8);
    await requestClose();
    await unsaved().getByRole('button', { name: 'Save and Close' }).click();
    assert.equal(await host.exited, 0);
    const saved = JSON.parse(readFileSync(join(host.dir, 'Line 3 v1.2.json'), 'utf8'));
    assert.deepEqual(saved.workspace.connections.map((c) => c.id), ['192.0.2.1:502:8']);
    assert.equal(existsSync(join(host.dir, 'Line 3 v1.2')), false);
  });

  // A workspace saved to its file, then changed: Pump 2 is in no file yet.
  // Auto-save is off: only the saves the test makes write the file.
  async function changedSinceSaved() {
    const file = join(host.dir, 'plant.json');
    await page.evaluate(() => window.__pellorin.stores.autoSaveEnabled.set(false));
    await addDevice(1);
    await page.evaluate((f) => window.__pellorin.stores.saveWorkspaceToPath(f), file);
    await addDevice(2);
    return file;
  }
  const savedNames = (file) => JSON.parse(readFileSync(file, 'utf8')).workspace.connections.map((c) => c.name);
  const question = () => unsaved().getByText('Do you want to save your changes before closing?');

  test('a close while a Ctrl+S save is written waits for it: saved, the program ends asking nothing', async () => {
    await start();
    const file = await changedSinceSaved();
    const save = await holdNextCall(context, 'save_workspace');
    await page.keyboard.press('Control+s');
    await save.reached;
    await requestClose();
    await requestClose();
    assert.equal(await unsaved().count(), 0);
    assert.equal(await hostAlive(), true);
    await save.release();
    assert.equal(await host.exited, 0);
    assert.deepEqual(savedNames(file), ['Pump 1', 'Pump 2']);
  });

  test('Close Without Saving pressed while a Ctrl+S save is written ends the program once the save has landed', async () => {
    await start();
    const file = await changedSinceSaved();
    await requestClose();
    await question().waitFor();
    const save = await holdNextCall(context, 'save_workspace');
    await page.keyboard.press('Control+s');
    await save.reached;
    await unsaved().getByRole('button', { name: 'Close Without Saving' }).click();
    await unsaved().waitFor({ state: 'detached' });
    assert.equal(await hostAlive(), true);
    await save.release();
    assert.equal(await host.exited, 0);
    assert.deepEqual(savedNames(file), ['Pump 1', 'Pump 2']);
  });

  test('a close while a Ctrl+S save fails ends in the question, the reason shown; Cancel, and a later close asks again', async () => {
    await start();
    const folder = join(host.dir, 'site');
    mkdirSync(folder);
    await page.evaluate(() => window.__pellorin.stores.autoSaveEnabled.set(false));
    await addDevice(5);
    await page.evaluate((f) => window.__pellorin.stores.saveWorkspaceToPath(f), join(folder, 'plant.json'));
    await addDevice(6);
    const save = await holdNextCall(context, 'save_workspace');
    try {
      await page.keyboard.press('Control+s');
      await save.reached;
      await requestClose();
      assert.equal(await unsaved().count(), 0);
      rmSync(folder, { recursive: true });
    } finally {
      await save.release();
    }
    await question().waitFor();
    await page.getByRole('region', { name: 'Workspace' }).getByText(/^Failed to save workspace: Failed to write workspace file: "[^"]*\/site\/plant\./).waitFor();
    await unsaved().getByRole('button', { name: 'Cancel' }).click();
    await unsaved().waitFor({ state: 'detached' });
    await requestClose();
    await question().waitFor();
    await unsaved().getByRole('button', { name: 'Close Without Saving' }).click();
    assert.equal(await host.exited, 0);
  });

  test('a device added while Save and Close writes the file is asked about again, and saved then', async () => {
    await start();
    const file = await changedSinceSaved();
    await requestClose();
    const save = await holdNextCall(context, 'save_workspace');
    await unsaved().getByRole('button', { name: 'Save and Close' }).click();
    await save.reached;
    await unsaved().waitFor({ state: 'detached' });
    await page.getByRole('button', { name: /^Add Device/ }).click();
    const addDialog = page.getByRole('dialog', { name: 'Add Device Manually' });
    await addDialog.getByLabel('IP Address:').fill('192.0.2.9');
    await addDialog.getByLabel('Device Name (Optional):').fill('Late Pump');
    await addDialog.getByRole('button', { name: 'Add', exact: true }).click();
    await page.locator('[data-device-item]').filter({ hasText: 'Late Pump' }).waitFor();
    await save.release();
    await question().waitFor();
    assert.equal(await hostAlive(), true);
    assert.deepEqual(savedNames(file), ['Pump 1', 'Pump 2']);
    await unsaved().getByRole('button', { name: 'Save and Close' }).click();
    assert.equal(await host.exited, 0);
    assert.deepEqual(savedNames(file), ['Pump 1', 'Pump 2', 'Late Pump']);
  });

  // The back end carries the Unassign out at once; its answer comes only
  // once the save has ended, and the question comes for it then.
  test('an Unassign sent while Save and Close writes the file and answered after it is asked about, and saved then', async () => {
    await start();
    const file = join(host.dir, 'plant.json');
    const session = {
      session_id: 'sess_1', ip: '192.0.2.1', port: 502, device_id: 1, reg_type: 'holding_registers', start_address: 0,
      count: 4, interval_ms: 1000, saved_logs: [],
    };
    const config = {
      enabled: true, format: 'Csv', delimiter: ',', include_timestamp: true, include_date: true, include_time: true,
      include_milliseconds: false, rotation: 'None', base_file_path: join(host.dir, 'logs'), filename: 'rows', buffer_size: 8192,
      auto_flush_interval: { secs: 5, nanos: 0 },
    };
    const workspace = {
      name: 'Plant', connections: [], charts: [], sessions: [session], layout: { sidebar_width: 320, panel_heights: {}, active_tabs: {} },
      loggers: [{ id: 'line-1', config }], logger_assignments: { sess_1: 'line-1' },
    };
    await page.evaluate(async ([f, w]) => {
      await window.__PELLORIN__.invoke('save_workspace', { filePath: f, workspace: w });
      await window.__pellorin.stores.loadWorkspace(w, f);
      window.__pellorin.stores.autoSaveEnabled.set(false);
    }, [file, workspace]);
    const savedAssignments = () => JSON.parse(readFileSync(file, 'utf8')).workspace.logger_assignments;
    await page.keyboard.press('Control+5');
    const line = page.getByRole('article', { name: 'Logger line-1' });
    await line.getByText('Assigned Sessions (1)').waitFor();
    await addDevice(2);
    await requestClose();
    const save = await holdNextCall(context, 'save_workspace');
    const unassign = await holdNextCall(context, 'unassign_job_from_logger', { answeredLate: true });
    try {
      await unsaved().getByRole('button', { name: 'Save and Close' }).click();
      await save.reached;
      await unsaved().waitFor({ state: 'detached' });
      await line.getByRole('button', { name: 'Unassign' }).click();
      await unassign.reached;
      await save.release();
      await until(() => page.evaluate(() => !window.__pellorin.stores.saveUnderWay()), { what: 'the end of the save' });
      assert.equal(await unsaved().count(), 0);
      assert.equal(await hostAlive(), true);
      await unassign.release();
      await question().waitFor();
      assert.equal(await hostAlive(), true);
      assert.deepEqual(savedAssignments(), { sess_1: 'line-1' });
    } finally {
      await save.release();
      await unassign.release();
    }
    await unsaved().getByRole('button', { name: 'Save and Close' }).click();
    assert.equal(await host.exited, 0);
    assert.deepEqual(savedAssignments(), {});
  });

  // The workspace's file is in a folder that has gone since it was saved.
  async function failingSave() {
    await start();
    const folder = join(host.dir, 'site');
    mkdirSync(folder);
    const file = join(folder, 'plant.json');
    await page.evaluate(() => window.__pellorin.stores.autoSaveEnabled.set(false));
    await addDevice(3);
    await page.evaluate((f) => window.__pellorin.stores.saveWorkspaceToPath(f), file);
    await addDevice(4);
    rmSync(folder, { recursive: true });
    const failures = [];
    page.on('console', (line) => line.text().startsWith('Failed to save workspace before closing:') && failures.push(line.text()));
    await requestClose();
    await unsaved().getByRole('button', { name: 'Save and Close' }).click();
    const reason = unsaved().getByRole('alert');
    await reason.getByText(/^Failed to save workspace: Failed to write workspace file: "[^"]*\/site\/plant\./).waitFor();
    return { folder, file, reason, failures };
  }
  const unsavedMark = () => page.getByRole('region', { name: 'Workspace' }).getByLabel('Workspace has unsaved changes');

  test('a failed save keeps the program and the change, shows why, and asks again until it is saved', async () => {
    const { folder, file, reason, failures } = await failingSave();
    assert.equal(await hostAlive(), true);
    assert.equal(await storeValue(page, 'workspaceModified'), true);
    assert.equal(await unsavedMark().count(), 1);
    const calls = await host.get('/__test/calls');
    assert.deepEqual(calls.filter((c) => c.op === 'dialog.message'), [], 'no message box that closes anyway');

    // Tried again, it fails again and says so again.
    await unsaved().getByRole('button', { name: 'Save and Close' }).click();
    await until(() => failures.length === 2, { what: 'the second failure' });
    await reason.waitFor();
    assert.equal(await hostAlive(), true);

    // Cancel: back to work; closing again asks again, afresh.
    await unsaved().getByRole('button', { name: 'Cancel' }).click();
    await unsaved().waitFor({ state: 'detached' });
    assert.equal(await unsavedMark().count(), 1);
    await requestClose();
    await unsaved().getByText('Do you want to save your changes before closing?').waitFor();
    assert.equal(await reason.count(), 0);

    // The folder is back: the work is saved and the program ends.
    mkdirSync(folder);
    await unsaved().getByRole('button', { name: 'Save and Close' }).click();
    assert.equal(await host.exited, 0);
    const saved = JSON.parse(readFileSync(file, 'utf8'));
    assert.deepEqual(saved.workspace.connections.map((c) => c.name), ['Pump 3', 'Pump 4']);
  });

  test('after a failed save, Close Without Saving still ends the program at once', async () => {
    const { file } = await failingSave();
    await unsaved().getByRole('button', { name: 'Close Without Saving' }).click();
    assert.equal(await host.exited, 0);
    assert.equal(existsSync(file), false);
  });
});
