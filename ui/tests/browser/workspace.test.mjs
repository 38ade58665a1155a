// Live data and workspaces through the page's own stores: a session polling
// the fake device, a workspace saved and opened again, and the auto-save;
// and a workspace a user set up, opened by a program started afresh.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { LOAD_TIMEOUT_MS, launchBrowser, startHost } from './harness.mjs';
import { startFakeDevice } from './fakeDevice.mjs';
import { backendAnswered, openApp, storeValue, until, untilSeriesDrawn, waitForStore } from './app.mjs';

describe('sessions and workspaces', () => {
  let host, browser, device, page, context;
  let file;
  const session = (page, id) => storeValue(page, 'monitoringSessions').then((list) => list.find((s) => s.session_id === id));
  const request = (overrides = {}) => ({
    ip: '127.0.0.1', port: device.port, device_id: 1, reg_type: 'holding_registers',
    start_address: 0, count: 5, interval_ms: 100, address_offset: 0, ...overrides,
  });
  let sessionId;

  before(async () => {
    [host, browser, device] = await Promise.all([startHost(), launchBrowser(), startFakeDevice()]);
    file = join(host.dir, 'site.json');
    ({ page, context } = await openApp(browser, host));
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    await device?.stop();
  });

  test('a session started through the bridge follows the device in the stores', async () => {
    device.set('holding_registers', 0, [10, 20, 30, 40, 50]);
    await page.evaluate((p) => window.__pellorin.backendApi.addDeviceManually('127.0.0.1', p, 1, 'Boiler', false), device.port);
    const started = await page.evaluate((r) => window.__pellorin.backendApi.startMonitoring(r), request());
    sessionId = started.session_id;
    assert.deepEqual(started.values, [10, 20, 30, 40, 50]);
    assert.equal(await storeValue(page, 'currentView'), 'monitoring-live');
    assert.equal(await storeValue(page, 'currentMonitoringSessionId'), sessionId);

    device.set('holding_registers', 1, [2222]);
    await waitForStore(page, 'monitoringSessions', (list) => list[0]?.values?.[1] === 2222);
    const live = await session(page, sessionId);
    assert.ok(live.pollCount >= 1 && !live.hasError, JSON.stringify(live));

    // A device that stops answering shows up as an error of the session.
    device.setSilent(true);
    try {
      await waitForStore(page, 'monitoringSessions', (list) => list[0]?.hasError === true);
      assert.match((await session(page, sessionId)).lastError, /timeout|no reply/i);
    } finally {
      device.setSilent(false);
    }
    await waitForStore(page, 'monitoringSessions', (list) => list[0]?.hasError === false);
  });

  test('a saved workspace opens again with its devices, labels and paused sessions', async () => {
    await page.evaluate((id) => window.__pellorin.stores.setAddressLabel(id, 1, 'Flow <i>rate</i>'), sessionId);
    await page.evaluate((f) => window.__pellorin.stores.saveWorkspaceToPath(f), file);
    assert.equal(await storeValue(page, 'workspaceModified'), false);
    assert.equal(await storeValue(page, 'currentWorkspacePath'), file);

    // A new page load: start-up ends the back end's sessions; then the file opens.
    await page.reload({ timeout: LOAD_TIMEOUT_MS });
    await page.getByRole('heading', { name: 'Welcome to Pellorin' }).waitFor();
    await page.evaluate(() => window.__pellorin.started());
    assert.deepEqual(await storeValue(page, 'monitoringSessions'), []);
    await page.evaluate(async (f) => {
      const document = await window.__PELLORIN__.invoke('load_workspace', { filePath: f });
      await window.__pellorin.stores.loadWorkspace(document, f);
    }, file);

    const [restored] = await storeValue(page, 'monitoringSessions');
    assert.equal(restored.session_id, sessionId);
    assert.equal(restored.isDisconnected, true);
    assert.deepEqual((await storeValue(page, 'devices')).map((d) => [d.id, d.ip, d.port, d.name]),
      [[1, '127.0.0.1', device.port, 'Boiler']]);
    assert.deepEqual((await storeValue(page, 'sessionAddressLabels'))[sessionId], { 1: 'Flow <i>rate</i>' });
    assert.equal(await storeValue(page, 'currentWorkspacePath'), file);
    assert.equal(await storeValue(page, 'workspaceModified'), false);
    // Paused: the back end holds it without polling it.
    const paused = await page.evaluate(() => window.__PELLORIN__.invoke('get_all_sessions_with_logs'));
    assert.deepEqual(paused.map((s) => s.session_id), [sessionId]);
  });

  test('auto-save saves once, after the last of a burst of changes, while a session updates', async () => {
    // Each save that reaches the back end, with the devices it holds.
    const seen = [];
    await context.route('**/__pellorin/call*', async (route) => {
      const call = route.request().postDataJSON();
      if (call?.op === 'invoke' && call.args.command === 'save_workspace') {
        seen.push(call.args.args.workspace.connections.map((c) => c.id));
      }
      await route.continue();
    });
    // A live session updating every 100 ms, then devices added in a burst
    // (the 2000 ms wait itself is timed in the unit tests).
    await page.evaluate((r) => window.__pellorin.backendApi.startMonitoring(r), request({ device_id: 2, count: 3 }));
    // Read at once, in the page: the auto-save is due 2 s after the last change.
    const modified = await page.evaluate(async () => {
      for (const n of [5, 6, 7]) await window.__pellorin.backendApi.addDeviceManually('192.0.2.10', 502, n, '', false);
      let value;
      window.__pellorin.stores.workspaceModified.subscribe((v) => (value = v))();
      return value;
    });
    assert.equal(modified, true);
    await waitForStore(page, 'workspaceModified', (m) => m === false);
    const all = [`127.0.0.1:${device.port}:1`, '192.0.2.10:502:5', '192.0.2.10:502:6', '192.0.2.10:502:7'];
    // One save, holding the whole burst: none was made inside it.
    assert.deepEqual(seen, [all]);
    const saved = JSON.parse(readFileSync(file, 'utf8')).workspace;
    assert.deepEqual(saved.connections.map((c) => c.id),
      [`127.0.0.1:${device.port}:1`, '192.0.2.10:502:5', '192.0.2.10:502:6', '192.0.2.10:502:7']);
    assert.equal(saved.sessions.length, 2);
    await context.unroute('**/__pellorin/call*');
  });
});

describe('a workspace opened in a program started afresh', () => {
  let hosts = [], browser, device, page, context;
  const row = (index) => page.locator(`[role=row][data-index="${index}"]`);
  const cellText = (index, cell, expected) =>
    until(async () => (await row(index).locator('[role=cell]').nth(cell).innerText()).trim() === expected,
      { what: `row ${index} cell ${cell} = ${expected}` });
  const menu = () => page.getByRole('menu', { name: 'Workspace actions' });
  const panel = () => page.getByRole('region', { name: 'Workspace' });
  async function choose(entry) {
    if ((await menu().count()) === 0) await panel().getByRole('button', { name: 'Manage' }).click();
    await menu().getByRole('menuitem', { name: entry }).click();
  }

  before(async () => {
    [browser, device, ...hosts] = await Promise.all([launchBrowser(), startFakeDevice(), startHost(), startHost()]);
    device.set('holding_registers', 100, [5, 65535, 7]);
  });
  after(async () => {
    await browser?.close();
    await Promise.all(hosts.map((h) => h.stop()));
    await device?.stop();
  });

  test('keeps the scaling, formats and chart the user set up, also after Resume', async () => {
    const [first, second] = hosts;
    const file = join(first.dir, 'plant.json');
    ({ page, context } = await openApp(browser, first));
    await page.evaluate((p) => window.__pellorin.backendApi.addDeviceManually('127.0.0.1', p, 1, 'Boiler', false), device.port);
    await page.evaluate((p) => window.__pellorin.backendApi.startMonitoring({
      ip: '127.0.0.1', port: p, device_id: 1, reg_type: 'holding_registers', start_address: 100, count: 3,
      interval_ms: 100, address_offset: 0,
    }), device.port);
    await cellText(0, 2, '5');

    // Register 100 scaled and labelled, register 101 read as signed, register 100 charted.
    await row(0).getByTitle('Configure scaling and label').click();
    const dialog = page.getByRole('dialog');
    await dialog.getByLabel('Label (optional)').fill('Pressure');
    await dialog.getByLabel('Enable Linear Scaling').check();
    await dialog.getByLabel('Scale Factor').fill('2');
    await dialog.getByLabel('Offset').fill('10');
    await dialog.getByLabel('Preset unit').selectOption('°C');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    await cellText(0, 1, '20 °C');
    await row(1).getByRole('combobox').selectOption('Int16');
    await cellText(1, 1, '-1');
    await row(0).getByTitle('Add to chart').click();
    await row(0).getByTitle('Remove from chart').waitFor();

    await choose(/New Workspace/);
    const named = page.getByRole('dialog', { name: 'New Workspace' });
    await named.getByLabel('Workspace Name:').fill('Plant');
    await named.getByRole('button', { name: 'Create' }).click();
    await named.waitFor({ state: 'detached' });
    await first.post('/__test/answers', [file]);
    await choose(/Save Workspace\s*Ctrl\+S/);
    await panel().getByText('plant.json', { exact: true }).waitFor();
    const [saved] = JSON.parse(readFileSync(file, 'utf8')).workspace.sessions;
    assert.deepEqual(saved.register_configs, [
      { address: 100, format: 'UInt16', scaling: { enabled: true, scale_factor: 2, offset: 10, units: '°C' } },
      { address: 101, format: 'Int16' },
    ]);
    await context.close();

    // Another program, which has never seen the session, opens the file.
    ({ page, context } = await openApp(browser, second));
    await second.post('/__test/answers', [file]);
    await choose(/Open Workspace/);
    await page.locator('[data-session-item]').getByText('PAUSED').click();
    await page.getByRole('heading', { name: 'Register Values' }).waitFor();
    await until(async () => (await row(1).getByRole('combobox').inputValue()) === 'Int16', { what: 'the saved format' });
    await row(0).getByTitle('Remove from chart').waitFor();
    assert.equal(await row(1).getByTitle('Add to chart').count(), 1);
    await page.getByText('Live monitoring of 1 register', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Edit Chart' }).waitFor();

    await page.getByRole('button', { name: 'Resume', exact: true }).click();
    await page.getByText('Connected', { exact: true }).waitFor();
    await cellText(0, 1, '20 °C');
    await cellText(1, 1, '-1');
    await row(0).getByTitle('Remove from chart').waitFor();
    await page.getByRole('button', { name: 'Show', exact: true }).click();
    // The saved series is drawn with the new session's points.
    await untilSeriesDrawn(page, 'Pressure', 2);
    assert.equal((await storeValue(page, 'chartData'))[`monitoring_${await storeValue(page, 'currentMonitoringSessionId')}`].length, 1);
    await context.close();
  });
});

describe('a file opened over a session of the same id', () => {
  let host, browser, device, page, context;
  const row = (index) => page.locator(`[role=row][data-index="${index}"]`);
  const menu = () => page.getByRole('menu', { name: 'Workspace actions' });
  const panel = () => page.getByRole('region', { name: 'Workspace' });
  async function choose(entry) {
    if ((await menu().count()) === 0) await panel().getByRole('button', { name: 'Manage' }).click();
    await menu().getByRole('menuitem', { name: entry }).click();
  }
  const closeMenu = () => panel().getByRole('button', { name: 'Close', exact: true }).click();

  before(async () => {
    [host, browser, device] = await Promise.all([startHost(), launchBrowser(), startFakeDevice()]);
    device.set('holding_registers', 100, [5, 6, 7]);
    ({ page, context } = await openApp(browser, host));
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    await device?.stop();
  });

  test('shows and saves only the settings the file holds, not those typed for that id before', async () => {
    const file = join(host.dir, 'plain.json');
    // A live session saved into a file without labels or formats.
    await page.evaluate((p) => window.__pellorin.backendApi.addDeviceManually('127.0.0.1', p, 1, 'Boiler', false), device.port);
    const { session_id: id } = await page.evaluate((p) => window.__pellorin.backendApi.startMonitoring({
      ip: '127.0.0.1', port: p, device_id: 1, reg_type: 'holding_registers', start_address: 100, count: 3,
      interval_ms: 100, address_offset: 0,
    }), device.port);
    await choose(/New Workspace/);
    const named = page.getByRole('dialog', { name: 'New Workspace' });
    await named.getByLabel('Workspace Name:').fill('Plain');
    await named.getByRole('button', { name: 'Create' }).click();
    await named.waitFor({ state: 'detached' });
    await host.post('/__test/answers', [file]);
    await choose(/Save Workspace\s*Ctrl\+S/);
    await panel().getByText('plain.json', { exact: true }).waitFor();
    const [before] = JSON.parse(readFileSync(file, 'utf8')).workspace.sessions;
    assert.deepEqual([before.session_id, before.address_labels, before.register_configs], [id, {}, undefined]);
    // What is opened is a copy: auto-save may write what is typed below into
    // plain.json (2 s after it, or as the Open begins), never into the copy.
    const copy = join(host.dir, 'plain-copy.json');
    copyFileSync(file, copy);

    // Register 40101 labelled and read as hexadecimal, then the file opened while that view shows.
    await closeMenu();
    await row(0).getByTitle('Click to add label').click();
    await page.getByPlaceholder('Enter label').fill('Typed');
    await page.getByPlaceholder('Enter label').press('Enter');
    await row(0).getByRole('combobox').selectOption('Hex');
    const config = () => page.evaluate((jobId) => window.__PELLORIN__.invoke('get_register_processing_config', { jobId, address: 100 }), id);
    await until(async () => (await config())?.format === 'Hex' && (await config())?.label === 'Typed', { what: 'the settings in the back end' });

    // Every settings read of the view shown after the open.
    const reads = [];
    await context.route('**/__pellorin/call*', async (route) => {
      const call = route.request().postDataJSON();
      if (call?.op === 'invoke' && call.args.command === 'get_register_processing_config') reads.push(call.args.args.address);
      await route.continue();
    });
    await host.post('/__test/answers', [copy]);
    await choose(/Open Workspace/);
    await closeMenu();
    await page.locator('[data-session-item]').getByText('PAUSED').click();
    await page.getByRole('heading', { name: 'Register Values' }).waitFor();
    await until(async () => reads.includes(102), { what: 'the view read its settings' });
    await until(async () => (await storeValue(page, 'workspaceModified')) === false, { what: 'the load ended' });
    await page.waitForTimeout(300);
    assert.equal(await config(), null);
    assert.equal(await row(0).getByRole('combobox').inputValue(), 'UInt16');
    assert.equal((await row(0).locator('[role=cell]').first().innerText()).includes('Typed'), false);

    // Nothing is unsaved since the open: the save is seen by its answer.
    const written = backendAnswered(page, 'save_workspace');
    await choose(/Save Workspace\s*Ctrl\+S/);
    await written;
    const [saved] = JSON.parse(readFileSync(copy, 'utf8')).workspace.sessions;
    assert.equal(saved.session_id, id);
    assert.deepEqual(saved.address_labels, {});
    assert.equal(saved.register_configs, undefined);
    await context.unroute('**/__pellorin/call*');
  });
});
