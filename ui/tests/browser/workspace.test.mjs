// Live data and workspaces through the page's own stores: a session polling
// the fake device, a workspace saved and opened again, and the auto-save.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startHost } from './harness.mjs';
import { startFakeDevice } from './fakeDevice.mjs';
import { openApp, storeValue, waitForStore } from './app.mjs';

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
    await waitForStore(page, 'monitoringSessions', (list) => list[0]?.hasError === true);
    assert.match((await session(page, sessionId)).lastError, /timeout|no reply/i);
    device.setSilent(false);
    await waitForStore(page, 'monitoringSessions', (list) => list[0]?.hasError === false);
  });

  test('a saved workspace opens again with its devices, labels and paused sessions', async () => {
    await page.evaluate((id) => window.__pellorin.stores.setAddressLabel(id, 1, 'Flow <i>rate</i>'), sessionId);
    await page.evaluate((f) => window.__pellorin.stores.saveWorkspaceToPath(f), file);
    assert.equal(await storeValue(page, 'workspaceModified'), false);
    assert.equal(await storeValue(page, 'currentWorkspacePath'), file);

    // A new page load: start-up ends the back end's sessions; then the file opens.
    await page.reload();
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
    await page.evaluate(async () => {
      for (const n of [5, 6, 7]) await window.__pellorin.backendApi.addDeviceManually('192.0.2.10', 502, n, '', false);
    });
    assert.equal(await storeValue(page, 'workspaceModified'), true);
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
