// The sidebar as a user meets it: device dots, rename, reorder, delete; the
// session list with pause and delete; the width handle.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startHost } from './harness.mjs';
import { startFakeDevice } from './fakeDevice.mjs';
import { openApp, storeValue, until, waitForStore, watchTimers } from './app.mjs';

let host, browser, device;

before(async () => {
  [host, browser, device] = await Promise.all([startHost(), launchBrowser(), startFakeDevice()]);
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await device?.stop();
});

const deviceItems = (page) => page.locator('[data-device-item]');
const deviceNames = async (page) =>
  (await storeValue(page, 'devices')).map((d) => d.name ?? `Device ${d.id}`);

// Records the commands the page sends; those named in `failing` are refused.
async function spyCommands(page, failing = []) {
  const sent = [];
  await page.unroute('**/__pellorin/call*');
  await page.route('**/__pellorin/call*', (route) => {
    const { op, args } = route.request().postDataJSON();
    if (op !== 'invoke') return route.continue();
    sent.push(args.command);
    if (!failing.includes(args.command)) return route.continue();
    return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'refused by the test' }) });
  });
  return sent;
}

describe('device list', () => {
  let page, context;
  before(async () => {
    ({ page, context } = await openApp(browser, host));
    await page.evaluate((port) => {
      const s = window.__pellorin.stores;
      s.addDevice({ id: 1, ip: '127.0.0.1', port, name: 'Alpha' });
      s.addDevice({ id: 2, ip: '127.0.0.1', port, name: 'Bravo' });
      s.addDevice({ id: 3, ip: '127.0.0.1', port });
      // An address the back end cannot read: the ping fails and says why.
      s.addDevice({ id: 4, ip: '127.0.0.300', port });
    }, device.port);
  });
  after(() => context.close());

  test('the dot is green with the latency for a reachable device and red with the reason otherwise', async () => {
    const dot = (name) => deviceItems(page).filter({ hasText: name }).getByTestId('ping-dot');
    await until(async () => (await dot('Alpha').getAttribute('title')).startsWith('Latency: '), { what: 'latency' });
    assert.match(await dot('Alpha').getAttribute('class'), /bg-success/);
    await deviceItems(page).filter({ hasText: 'Alpha' }).getByText(/^\(\d+ms\)$/).waitFor();

    await until(async () => (await dot('Device 4').getAttribute('title')).startsWith('Ping failed: '), { what: 'ping failure' });
    assert.match(await dot('Device 4').getAttribute('title'), /^Ping failed: Invalid IP address/);
    assert.match(await dot('Device 4').getAttribute('class'), /bg-destructive/);
    assert.equal(await deviceItems(page).filter({ hasText: 'Device 4' }).getByText(/ms\)$/).count(), 0);
  });

  test('clicking a device opens its view, highlighted in the list', async () => {
    await deviceItems(page).filter({ hasText: 'Bravo' }).click();
    await page.getByRole('heading', { name: 'Bravo' }).waitFor();
    assert.equal(await deviceItems(page).filter({ hasText: 'Bravo' }).getAttribute('aria-current'), 'true');
    await deviceItems(page).filter({ hasText: 'Alpha' }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Alpha' }).waitFor();
  });

  test('rename from the context menu; a blank name falls back to the unit id', async () => {
    const rename = async (from, to) => {
      await deviceItems(page).filter({ hasText: from }).click({ button: 'right' });
      await page.getByRole('menuitem', { name: /Change Name/ }).click();
      const field = page.getByLabel('Device Name:');
      await until(async () => (await page.evaluate(() => document.activeElement?.id)) === 'device-name-input', { what: 'focus' });
      await field.fill(to);
      await field.press('Enter');
      await page.getByRole('dialog', { name: 'Change Device Name' }).waitFor({ state: 'detached' });
    };
    await rename('Device 3', '  Charlie  ');
    assert.deepEqual(await deviceNames(page), ['Alpha', 'Bravo', 'Charlie', 'Device 4']);
    await rename('Charlie', '   ');
    assert.deepEqual(await deviceNames(page), ['Alpha', 'Bravo', 'Device 3', 'Device 4']);

    // Escape cancels; the menu closes on any click.
    await deviceItems(page).filter({ hasText: 'Bravo' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: /Change Name/ }).click();
    await page.getByLabel('Device Name:').fill('Nope');
    await page.keyboard.press('Escape');
    await deviceItems(page).filter({ hasText: 'Bravo' }).click({ button: 'right' });
    await page.mouse.click(900, 20);
    await page.getByRole('menu').waitFor({ state: 'detached' });
    assert.deepEqual(await deviceNames(page), ['Alpha', 'Bravo', 'Device 3', 'Device 4']);
  });

  test('reorder by dragging and with Alt+Arrow keys; a drop on itself changes nothing', async () => {
    await deviceItems(page).filter({ hasText: 'Alpha' }).dragTo(deviceItems(page).filter({ hasText: 'Device 3' }));
    assert.deepEqual(await deviceNames(page), ['Bravo', 'Device 3', 'Alpha', 'Device 4']);
    await deviceItems(page).filter({ hasText: 'Bravo' }).dragTo(deviceItems(page).filter({ hasText: 'Bravo' }));
    assert.deepEqual(await deviceNames(page), ['Bravo', 'Device 3', 'Alpha', 'Device 4']);

    await deviceItems(page).filter({ hasText: 'Device 4' }).focus();
    await page.keyboard.press('Alt+ArrowUp');
    await page.keyboard.press('Alt+ArrowUp');
    assert.deepEqual(await deviceNames(page), ['Bravo', 'Device 4', 'Device 3', 'Alpha']);
    assert.equal(await page.evaluate(() => document.activeElement.textContent.includes('Device 4')), true);
  });

  test('delete asks first; the selected device\'s view goes back to the welcome screen', async () => {
    await deviceItems(page).filter({ hasText: 'Alpha' }).click();
    const item = deviceItems(page).filter({ hasText: 'Alpha' });
    await item.hover();
    await item.getByRole('button', { name: 'Delete device' }).click();
    const dialog = page.getByRole('dialog', { name: 'Delete Device' });
    await dialog.getByText('Are you sure you want to delete this device?').waitFor();
    await dialog.getByText(`127.0.0.1:${device.port}`).waitFor();
    await dialog.getByText('This action cannot be undone.').waitFor();
    assert.equal(await storeValue(page, 'currentView'), 'modbus-reader');

    await dialog.getByRole('button', { name: 'Cancel' }).click();
    assert.equal((await storeValue(page, 'devices')).length, 4);

    await item.hover();
    await item.getByRole('button', { name: 'Delete device' }).click();
    await dialog.getByRole('button', { name: 'Delete Device' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await deviceNames(page), ['Bravo', 'Device 4', 'Device 3']);
    assert.equal(await storeValue(page, 'currentView'), 'device-selection');
  });

  test('the width handle keeps the sidebar between 240 and 600 pixels', async () => {
    const grip = page.getByRole('button', { name: 'Resize sidebar' });
    const box = await grip.boundingBox();
    const drag = async (dx) => {
      const b = await grip.boundingBox();
      await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
      await page.mouse.down();
      await page.mouse.move(b.x + b.width / 2 + dx, b.y + b.height / 2, { steps: 5 });
      await page.mouse.up();
    };
    assert.ok(box);
    await drag(-1000);
    assert.equal(await storeValue(page, 'sidebarWidth'), 240);
    const aside = page.locator('aside');
    assert.equal(Math.round((await aside.boundingBox()).width), 240);
    await grip.focus();
    await page.keyboard.press('ArrowLeft');
    assert.equal(await storeValue(page, 'sidebarWidth'), 240);
    await page.keyboard.press('ArrowRight');
    assert.equal(await storeValue(page, 'sidebarWidth'), 250);
    await drag(2000);
    assert.equal(await storeValue(page, 'sidebarWidth'), 600);
    await page.keyboard.press('ArrowRight');
    assert.equal(await storeValue(page, 'sidebarWidth'), 600);
  });
});

describe('session list', () => {
  let page, context;
  const sessionItems = () => page.locator('[data-session-item]');
  const start = (changes) =>
    page.evaluate(
      (r) => window.__pellorin.backendApi.startMonitoring(r).then((s) => s.session_id),
      { ip: '127.0.0.1', port: device.port, device_id: 1, reg_type: 'holding_registers', start_address: 0, count: 5, interval_ms: 200, address_offset: 0, ...changes },
    );
  const readsWhile = async (ms) => {
    const before = device.requests;
    await new Promise((r) => setTimeout(r, ms));
    return device.requests - before;
  };

  before(async () => {
    ({ page, context } = await openApp(browser, host));
  });
  after(() => context.close());

  test('entries show their register range, live indicator and "NEW" until opened', async () => {
    await start({ device_name: 'Boiler' });
    await start({ device_id: 2, reg_type: 'input_registers', start_address: 5, count: 1, address_offset: 1 });
    await sessionItems().filter({ hasText: 'Boiler' }).getByText('Reg: 40000 - 40004').waitFor();
    await sessionItems().filter({ hasText: 'Device 2' }).getByText('Reg: 30006', { exact: true }).waitFor();
    await sessionItems().first().getByRole('img', { name: 'Live' }).waitFor();
    // The live marker turns, an eighth of a turn at a time.
    const live = sessionItems().first().getByRole('img', { name: 'Live' });
    const turned = () => live.evaluate((el) => el.style.transform);
    const before = await turned();
    await until(async () => (await turned()) !== before);
    assert.match(await turned(), /^rotate\((0|45|90|135|180|225|270|315)deg\)$/);

    await page.evaluate(() =>
      window.__pellorin.stores.monitoringSessions.update((l) => l.map((s) => ({ ...s, hasUnviewedChanges: true }))));
    await sessionItems().first().getByText('NEW').waitFor();
    await sessionItems().first().click();
    await sessionItems().first().getByText('NEW').waitFor({ state: 'detached' });
    assert.equal(await sessionItems().first().getAttribute('aria-current'), 'true');
    assert.equal(await storeValue(page, 'currentView'), 'monitoring-live');
  });

  test('reorder by dragging', async () => {
    await sessionItems().first().dragTo(sessionItems().last());
    const order = (await storeValue(page, 'monitoringSessions')).map((s) => s.device_name ?? `Device ${s.device_id}`);
    assert.deepEqual(order, ['Device 2', 'Boiler']);
  });

  test('a failed pause leaves the session live and says so', async () => {
    await spyCommands(page, ['stop_monitoring']);
    const item = sessionItems().filter({ hasText: 'Boiler' });
    await item.hover();
    await item.getByRole('button', { name: 'Disconnect session' }).click();
    const toast = page.getByRole('alert').filter({ hasText: /Failed to stop monitoring: refused by the test/ });
    // Told as a failure, not as a pause made all the same.
    await toast.getByText('Pause failed', { exact: true }).waitFor();
    assert.equal(await toast.getByText('Session paused').count(), 0);
    assert.equal(await item.getByText('PAUSED').count(), 0);
    const requests = device.requests;
    await until(() => device.requests > requests, { what: 'still polled' });
    await page.unroute('**/__pellorin/call*');
  });

  test('pausing stops the back end polling, also for a session that looks idle', async () => {
    const sent = await spyCommands(page);
    // Shown idle (no update for twice its interval), yet polling in the back end.
    await page.evaluate(() =>
      window.__pellorin.stores.monitoringSessions.update((l) => l.map((s) => ({ ...s, interval_ms: 1, lastUpdateTimestamp: 1 }))));
    for (const name of ['Boiler', 'Device 2']) {
      const item = sessionItems().filter({ hasText: name });
      await item.hover();
      await item.getByRole('button', { name: 'Disconnect session' }).click();
      await item.getByText('PAUSED').waitFor();
      await item.getByRole('img', { name: 'Paused' }).waitFor();
    }
    assert.equal(sent.filter((c) => c === 'stop_monitoring').length, 2);
    // A poll already on its way may still land; then the device hears nothing
    // (a live session at 200 ms never leaves it quiet that long).
    await until(async () => (await readsWhile(1000)) === 0, { what: 'polling stopped' });
  });

  test('deleting the shown session asks first and leaves the monitoring view without a session', async () => {
    const item = sessionItems().filter({ hasText: 'Boiler' });
    await item.click();
    await item.hover();
    await item.getByRole('button', { name: 'Delete session' }).click();
    const dialog = page.getByRole('dialog', { name: 'Delete Session' });
    await dialog.getByText('All session data and logs will be permanently removed. This action cannot be undone.').waitFor();
    await dialog.getByRole('button', { name: 'Delete Session' }).click();
    await waitForStore(page, 'monitoringSessions', (l) => l.length === 1);
    assert.equal(await storeValue(page, 'currentMonitoringSessionId'), null);
    assert.equal(await storeValue(page, 'currentView'), 'monitoring-live');
  });
});

describe("a session's activity spinner", () => {
  test('turns by a timer only while the session is live', async () => {
    // The markers' clock is the page's only timer of 125 ms.
    const { page, context } = await openApp(browser, host, { beforeLoad: watchTimers(125) });
    // Read in one turn of the page: the marker shown and the timers running.
    const seen = () =>
      page.evaluate(() => ({
        marker: document.querySelector('[data-session-item] [role=img]')?.getAttribute('aria-label'),
        timers: window.__timers.size,
      }));
    try {
      await page.evaluate(
        (r) => window.__pellorin.backendApi.startMonitoring(r),
        { ip: '127.0.0.1', port: device.port, device_id: 1, reg_type: 'holding_registers', start_address: 0, count: 5, interval_ms: 200, address_offset: 0 },
      );
      // Beside the scanner, with no scan, the spinner is the clock's only user.
      await page.evaluate(() => window.__pellorin.stores.currentView.set('device-scanner'));
      await until(async () => (await seen()).marker === 'Live', { what: 'the session live' });
      assert.equal((await seen()).timers, 1, 'the live spinner has its timer');

      // The device goes quiet: the session's last update grows old.
      device.setSilent(true);
      await page.evaluate(() =>
        window.__pellorin.stores.monitoringSessions.update((l) => l.map((s) => ({ ...s, lastUpdateTimestamp: 1 }))));
      await until(async () => {
        const { marker, timers } = await seen();
        return marker === 'Inactive' && timers === 0;
      }, { what: 'the session shown inactive, with no spinner timer running' });
    } finally {
      device.setSilent(false);
      await context.close();
    }
  });
});
