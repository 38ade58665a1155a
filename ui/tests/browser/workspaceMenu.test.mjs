// The workspace menu as a user drives it: new, save, save as, open, the
// recent list, the startup workspace, clearing and the auto-save switch,
// with the host's file dialogs answered from its queue.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { LOAD_TIMEOUT_MS, launchBrowser, startHost } from './harness.mjs';
import { startFakeDevice } from './fakeDevice.mjs';
import { holdNextCall, openApp, storeValue, until, waitForStore } from './app.mjs';

describe('workspace menu', () => {
  let host, browser, device, page, context;
  const panel = () => page.getByRole('region', { name: 'Workspace' });
  const current = () => panel().getByRole('group', { name: 'Current workspace' });
  const menu = () => page.getByRole('menu', { name: 'Workspace actions' });
  const unsavedMark = () => panel().getByLabel('Workspace has unsaved changes');
  const savedFile = (name) => JSON.parse(readFileSync(join(host.dir, name), 'utf8')).workspace;
  const startupConfig = () => JSON.parse(readFileSync(join(host.dir, 'workspaces', 'startup_config.json'), 'utf8'));
  const answerDialogs = (...answers) => host.post('/__test/answers', answers);

  async function openMenu() {
    if ((await menu().count()) === 0) await panel().getByRole('button', { name: 'Manage' }).click();
    await menu().waitFor();
  }
  async function choose(entry) {
    await openMenu();
    await menu().getByRole('menuitem', { name: entry }).click();
  }
  async function freshPage(options) {
    await context?.close();
    ({ page, context } = await openApp(browser, host, options));
  }
  const autoSaveSwitch = () => menu().getByRole('switch', { name: /Auto-save/ });
  const backendSays = (enabled) => until(
    async () => (await page.evaluate(() => window.__PELLORIN__.invoke('is_auto_save_enabled'))) === enabled,
    { what: `auto-save ${enabled ? 'on' : 'off'} in the back end` });

  before(async () => {
    [host, browser, device] = await Promise.all([startHost(), launchBrowser(), startFakeDevice()]);
    await freshPage();
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    await device?.stop();
  });

  test('a new workspace keeps the live device and session and saves them to the file chosen', async () => {
    assert.equal(await panel().getByText('No workspace loaded').count(), 1);
    device.set('holding_registers', 0, [7, 8, 9]);
    await page.evaluate((p) => window.__pellorin.backendApi.addDeviceManually('127.0.0.1', p, 1, 'Boiler', false), device.port);
    await page.evaluate((p) => window.__pellorin.backendApi.startMonitoring({
      ip: '127.0.0.1', port: p, device_id: 1, reg_type: 'holding_registers', start_address: 0, count: 3,
      interval_ms: 100, address_offset: 0,
    }), device.port);

    await choose(/New Workspace/);
    const dialog = page.getByRole('dialog', { name: 'New Workspace' });
    await dialog.getByLabel('Workspace Name:').fill('  Plant A ');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await dialog.waitFor({ state: 'detached' });
    await current().getByText('Plant A', { exact: true }).waitFor();
    await current().getByText('1 connections, 1 sessions').waitFor();
    await unsavedMark().waitFor();

    // No file yet: nothing to start with, and the save dialog proposes the
    // name; the typed name has no extension.
    await openMenu();
    assert.equal(await menu().getByRole('menuitem', { name: /Set as Startup/ }).count(), 0);
    await answerDialogs(join(host.dir, 'plant'));
    await choose(/Save Workspace\s*Ctrl\+S/);
    await current().getByText('plant.json', { exact: true }).waitFor();
    await unsavedMark().waitFor({ state: 'detached' });
    await menu().getByRole('menuitem', { name: /Set as Startup/ }).waitFor();
    const calls = await host.get('/__test/calls');
    assert.deepEqual(calls.filter((c) => c.op === 'dialog.save').map((c) => [c.args.title, c.args.defaultPath, c.args.filters]),
      [['Save Workspace', 'Plant A.json', [{ name: 'Workspace Files', extensions: ['json'] }]]]);
    const saved = savedFile('plant.json');
    assert.equal(saved.name, 'Plant A');
    assert.deepEqual(saved.connections.map((c) => [c.id, c.name]), [[`127.0.0.1:${device.port}:1`, 'Boiler']]);
    assert.equal(saved.sessions.length, 1);
    assert.ok(saved.sessions[0].saved_logs.length > 0, 'the traffic log is saved');
  });

  test('a change shows the mark; Save As writes the same document and becomes the current file', async () => {
    await page.evaluate(() => window.__pellorin.stores.autoSaveEnabled.set(false));
    await page.evaluate(() => window.__pellorin.backendApi.addDeviceManually('192.0.2.7', 502, 4, 'Pump', false));
    await unsavedMark().waitFor();
    await answerDialogs(join(host.dir, 'plant_copy.json'));
    await choose(/Save Workspace As/);
    await current().getByText('plant_copy.json', { exact: true }).waitFor();
    const calls = await host.get('/__test/calls');
    assert.equal(calls.filter((c) => c.op === 'dialog.save').at(-1).args.defaultPath, 'Plant A_copy.json');
    const copy = savedFile('plant_copy.json');
    assert.equal(copy.connections.length, 2);
    assert.ok(copy.sessions[0].saved_logs.length > 0, 'Save As keeps the traffic log as Save does');
    assert.equal(await unsavedMark().count(), 0);
    await page.evaluate(() => window.__pellorin.stores.autoSaveEnabled.set(true));
  });

  test('open another file and back from the recent list; a deleted file drops out', async () => {
    await page.evaluate((path) => window.__PELLORIN__.invoke('save_workspace', {
      workspace: { name: 'Other', connections: [], sessions: [], charts: [], layout: { sidebar_width: 320, panel_heights: {}, active_tabs: {} } },
      filePath: path,
    }), join(host.dir, 'other.json'));
    await answerDialogs(join(host.dir, 'other.json'));
    await choose(/Open Workspace/);
    await current().getByText('Other', { exact: true }).waitFor();
    await current().getByText('0 connections, 0 sessions').waitFor();

    await openMenu();
    const recent = menu().getByRole('menuitem').filter({ hasText: host.dir });
    assert.deepEqual(await recent.allInnerTexts().then((t) => t.map((x) => x.split('\n')[0])), ['Other', 'Plant A', 'Plant A']);
    await recent.filter({ hasText: 'plant.json' }).click();
    await current().getByText('plant.json', { exact: true }).waitFor();
    await waitForStore(page, 'devices', (list) => list.length === 1);
    assert.equal(await unsavedMark().count(), 0);

    rmSync(join(host.dir, 'plant_copy.json'));
    await menu().getByRole('menuitem').filter({ hasText: 'plant_copy.json' }).click();
    await panel().getByRole('alert').getByText(/^Failed to load workspace: Workspace file does not exist: /).waitFor();
    assert.equal(await menu().getByRole('menuitem').filter({ hasText: 'plant_copy.json' }).count(), 0);
    assert.equal(await current().getByText('plant.json', { exact: true }).count(), 1, 'the current workspace stays');
    await panel().getByRole('button', { name: 'Dismiss error' }).click();
    assert.equal(await panel().getByRole('alert').count(), 0);
  });

  test('the startup workspace opens on a fresh page; clearing asks, empties and unsets it', async () => {
    await choose(/Set as Startup/);
    await until(() => existsSync(join(host.dir, 'workspaces', 'startup_config.json')), { what: 'the startup setting' });
    assert.equal(startupConfig().startup_workspace_path, join(host.dir, 'plant.json'));

    // A reload starts the page afresh; the sidebar hears of the startup workspace.
    const events = [];
    page.on('console', (m) => {
      if (m.text().startsWith('Workspace event:')) events.push(m.args()[2].jsonValue());
    });
    await page.reload({ timeout: LOAD_TIMEOUT_MS });
    await current().getByText('Plant A', { exact: true }).waitFor();
    await until(() => events.length === 1, { what: 'the workspace event' });
    const detail = await events[0];
    assert.equal(detail.isStartup, true);
    assert.equal(detail.workspace.name, 'Plant A');
    await waitForStore(page, 'monitoringSessions', (list) => list.length === 1 && list[0].isDisconnected);

    await choose(/Clear Workspace/);
    const dialog = page.getByRole('dialog', { name: 'Clear Workspace' });
    await dialog.getByText('"Plant A"').waitFor();
    await dialog.getByRole('button', { name: 'Clear Workspace' }).click();
    await panel().getByText('No workspace loaded').waitFor();
    assert.deepEqual(await storeValue(page, 'devices'), []);
    // The next start is told once the stores are empty: the panel may show it first.
    await until(() => startupConfig().startup_workspace_path === null, { what: 'the startup setting cleared' });

    await freshPage();
    await page.evaluate(() => window.__pellorin.stores.workspaceStartupDone);
    assert.equal(await panel().getByText('No workspace loaded').count(), 1);
  });

  test('the auto-save switch reaches the back end', async () => {
    await openMenu();
    const toggle = autoSaveSwitch();
    assert.equal(await toggle.getAttribute('aria-checked'), 'true');
    // The switch shows the new state before the page's call reaches the back end.
    await toggle.click();
    await toggle.getByText('OFF').waitFor();
    await backendSays(false);
    await toggle.click();
    await toggle.getByText('ON').waitFor();
    await backendSays(true);
    // A click outside the panel closes the menu.
    await page.mouse.click(100, 700);
    await menu().waitFor({ state: 'detached' });
  });

  test('the auto-save switch turned off while a fresh page reads the setting stays off, in the page and the back end', async () => {
    let read;
    // The start-up read is carried out at once (auto-save on); its answer comes after the switch.
    await freshPage({ beforeLoad: async (c) => (read = await holdNextCall(c, 'is_auto_save_enabled', { answeredLate: true })) });
    try {
      await read.reached;
      await openMenu();
      await autoSaveSwitch().click();
      await autoSaveSwitch().getByText('OFF').waitFor();
      await backendSays(false);
    } finally {
      await read.release();
    }
    await page.evaluate(() => window.__pellorin.stores.workspaceStartupDone);
    assert.equal(await storeValue(page, 'autoSaveEnabled'), false);
    assert.equal(await autoSaveSwitch().getAttribute('aria-checked'), 'false');
    await autoSaveSwitch().click();
    await backendSays(true);
    await page.mouse.click(100, 700);
    await menu().waitFor({ state: 'detached' });
  });

  test('Ctrl+N asks for a name, Escape closes; Ctrl+S without a workspace does nothing', async () => {
    const before = (await host.get('/__test/calls')).length;
    await page.keyboard.press('Control+s');
    await page.keyboard.press('Control+n');
    const dialog = page.getByRole('dialog', { name: 'New Workspace' });
    await dialog.waitFor();
    await dialog.getByLabel('Workspace Name:').fill('   ');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await dialog.getByText('Workspace name is required').waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await host.get('/__test/calls')).length, before, 'no file dialog opened');
    assert.equal(await storeValue(page, 'currentWorkspace'), null);
  });

  test('an opened file shows and saves only its own labels, also after one with labels', async () => {
    // Two files holding the same session; only the first labels register 40000.
    const file = (name, labels) => ({
      name, connections: [], charts: [], layout: { sidebar_width: 320, panel_heights: {}, active_tabs: {} },
      sessions: [{
        session_id: 'shared', ip: '127.0.0.1', port: device.port, device_id: 1, reg_type: 'holding_registers',
        start_address: 0, count: 3, interval_ms: 500, address_offset: 0, saved_logs: [], address_labels: labels,
      }],
    });
    for (const [name, labels] of [['labelled', { 0: 'Temp' }], ['plain', {}]]) {
      await page.evaluate(([workspace, filePath]) => window.__PELLORIN__.invoke('save_workspace', { workspace, filePath }),
        [file(name, labels), join(host.dir, `${name}.json`)]);
    }
    const firstAddress = () => page.locator('[role=row][data-index="0"] [role=cell]').first();

    await answerDialogs(join(host.dir, 'labelled.json'));
    await choose(/Open Workspace/);
    await page.locator('[data-session-item]').getByText('PAUSED').click();
    await until(async () => (await firstAddress().innerText()).includes('Temp'), { what: 'the label of the first file' });

    await answerDialogs(join(host.dir, 'plain.json'));
    await choose(/Open Workspace/);
    await current().getByText('plain.json', { exact: true }).waitFor();
    await until(async () => (await firstAddress().innerText()).trim() === '40000', { what: 'no label' });
    const written = () => statSync(join(host.dir, 'plain.json')).mtimeMs;
    const before = written();
    await choose(/Save Workspace\s*Ctrl\+S/);
    await until(() => written() !== before, { what: 'the save' });
    assert.deepEqual(savedFile('plain.json').sessions[0].address_labels, {});
  });

  test('a file opened with Ctrl+O and answered after a New came leaves the New with what the user added', async () => {
    await page.evaluate(([workspace, filePath]) => window.__PELLORIN__.invoke('save_workspace', { workspace, filePath }), [
      { name: 'Slow', connections: [], sessions: [], charts: [], layout: { sidebar_width: 320, panel_heights: {}, active_tabs: {} } },
      join(host.dir, 'slow.json'),
    ]);
    const held = await holdNextCall(context, 'load_workspace');
    try {
      await answerDialogs(join(host.dir, 'slow.json'));
      await page.keyboard.press('Control+o');
      await held.reached;

      await page.keyboard.press('Control+n');
      const dialog = page.getByRole('dialog', { name: 'New Workspace' });
      await dialog.getByLabel('Workspace Name:').fill('Line 2');
      await dialog.getByLabel('Keep all settings').uncheck();
      await dialog.getByRole('button', { name: 'Create' }).click();
      await dialog.waitFor({ state: 'detached' });
      await current().getByText('Line 2', { exact: true }).waitFor();
      await page.evaluate(() => window.__pellorin.backendApi.addDeviceManually('192.0.2.9', 502, 2, 'Valve', false));
      await current().getByText('1 connections, 0 sessions').waitFor();
    } finally {
      await held.release();
    }
    await panel().getByRole('alert').getByText('Another workspace was asked for after this one: this one was dropped').waitFor();
    assert.equal(await current().getByText('Line 2', { exact: true }).count(), 1);
    assert.deepEqual((await storeValue(page, 'devices')).map((d) => d.name), ['Valve']);
    await unsavedMark().waitFor();
  });
});
