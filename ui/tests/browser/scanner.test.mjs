// The device scanner as a user meets it: the form's checks, a scan that
// finds some unit ids of a fake device, search, adding, stopping, and a scan
// of an address where nothing listens.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startHost } from './harness.mjs';
import { startFakeDevice } from './fakeDevice.mjs';
import { openApp, storeValue, timersRunning, until, waitForStore, watchTimers } from './app.mjs';

let host, browser, device;

// A port on 127.0.0.1 where nothing listens. It lies below the range that
// ports picked by the system come from, so no other test's server can take
// it while this one runs (a port taken and given back could be).
const closedPort = 1;

before(async () => {
  [host, browser, device] = await Promise.all([
    startHost(), launchBrowser(), startFakeDevice({ units: [2, 3, 12] }),
  ]);
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await device?.stop();
});

describe('device scanner', () => {
  let page, context;
  const field = (label) => page.getByLabel(label, { exact: true });
  const startButton = () => page.getByRole('button', { name: /^(Start Scan|Scanning\.\.\.)$/ });
  const cards = () => page.getByRole('article');
  const idle = () => until(async () => !(await startButton().isDisabled()) && (await startButton().innerText()) === 'Start Scan', { timeout: 60000, what: 'scan end' });
  const fill = async (values) => {
    for (const [label, value] of Object.entries(values)) await field(label).fill(String(value));
  };

  before(async () => {
    ({ page, context } = await openApp(browser, host));
    await page.getByRole('button', { name: /^Scan Device/ }).click();
    await page.getByRole('heading', { name: 'Device Scanner' }).waitFor();
  });
  after(() => context.close());

  test('the defaults pass; each field shows its check and blocks Start Scan', async () => {
    assert.deepEqual(
      await Promise.all(['IP Address', 'Port', 'Start ID', 'End ID', 'Timeout (ms)'].map((l) => field(l).inputValue())),
      ['192.168.1.100', '502', '1', '10', '1000'],
    );
    assert.equal(await startButton().isDisabled(), false);
    const cases = [
      [{ 'IP Address': '192.168.01.1' }, 'Invalid IP address format'],
      [{ 'IP Address': '' }, 'IP address is required'],
      [{ 'Start ID': 10, 'End ID': 5 }, 'End device must be >= start device'],
      [{ 'Start ID': 248 }, 'Start device must be between 1 and 247'],
      [{ 'Timeout (ms)': 0 }, 'Timeout must be a valid number'],
      [{ Port: 70000 }, 'Port must be between 1 and 65535'],
    ];
    const good = { 'IP Address': '192.168.1.100', Port: 502, 'Start ID': 1, 'End ID': 10, 'Timeout (ms)': 1000 };
    for (const [values, message] of cases) {
      await fill(values);
      await page.getByText(message, { exact: true }).waitFor();
      assert.equal(await startButton().isDisabled(), true, message);
      await fill(good);
      await page.getByText(message, { exact: true }).waitFor({ state: 'detached' });
    }
  });

  test('a typed address is kept for the next opening, with its check', async () => {
    await fill({ 'IP Address': '10.0.0' });
    await waitForStore(page, 'deviceScannerState', (s) => s.settings.ip === '10.0.0');
    await page.evaluate(() => window.__pellorin.stores.currentView.set('device-selection'));
    await page.evaluate(() => window.__pellorin.stores.currentView.set('device-scanner'));
    assert.equal(await field('IP Address').inputValue(), '10.0.0');
    await page.getByText('Invalid IP address format').waitFor();
    assert.equal(await startButton().isDisabled(), true);
  });

  test('a scan finds the answering unit ids; search and add them', async () => {
    await fill({ 'IP Address': '127.0.0.1', Port: device.port, 'Start ID': 1, 'End ID': 12, 'Timeout (ms)': 500 });
    await startButton().click();
    await page.getByRole('region', { name: 'Scan Progress' }).waitFor();
    await idle();
    assert.deepEqual(await cards().getByRole('heading').allInnerTexts(), ['Device 2', 'Device 3', 'Device 12']);
    const summary = page.getByTestId('found-summary');
    assert.equal(await summary.innerText(), `3 of 3 devices discovered on 127.0.0.1:${device.port}`);
    assert.equal((await storeValue(page, 'deviceScannerState')).scanResults.length, 12);
    await cards().first().getByText('Unknown Vendor').waitFor();

    const search = page.getByPlaceholder('Search devices by ID, vendor, or product...');
    await search.fill('2');
    assert.equal(await summary.innerText(), `2 of 3 devices discovered on 127.0.0.1:${device.port}`);
    await search.fill('no such thing');
    await page.getByText('No devices match your search.').waitFor();
    await search.fill('');

    const card = (id) => cards().filter({ has: page.getByRole('heading', { name: `Device ${id}`, exact: true }) });
    await card(3).getByPlaceholder('Device name (optional)').fill('  Pump  ');
    await card(3).getByRole('button', { name: 'Add Device' }).click();
    await card(3).getByRole('button', { name: 'Device Added' }).waitFor();
    assert.equal(await card(3).getByPlaceholder('Device name (optional)').inputValue(), '');
    await card(12).getByRole('button', { name: 'Add Device' }).click();
    await card(12).getByRole('button', { name: 'Device Added' }).waitFor();

    const listed = (await storeValue(page, 'devices')).map((d) => [d.id, d.ip, d.port, d.name]);
    assert.deepEqual(listed, [[3, '127.0.0.1', device.port, 'Pump'], [12, '127.0.0.1', device.port, 'Device 12']]);
    assert.equal(await storeValue(page, 'currentView'), 'device-scanner');
    await page.locator('[data-device-item]').filter({ hasText: 'Pump' }).waitFor();

    // A new scan of the same address shows them added.
    await startButton().click();
    await idle();
    await card(3).getByRole('button', { name: 'Device Added' }).waitFor();
    assert.equal(await card(2).getByRole('button', { name: 'Add Device' }).count(), 1);
  });

  test('Stop Scan ends the scan before the range is done', async () => {
    await fill({ 'Start ID': 1, 'End ID': 247 });
    await startButton().click();
    await page.getByRole('region', { name: 'Scan Progress' }).waitFor();
    await page.getByRole('button', { name: 'Stop Scan' }).click();
    await idle();
    const results = (await storeValue(page, 'deviceScannerState')).scanResults.length;
    assert.ok(results < 247, `${results} units probed`);
  });

  test('an address where nothing listens ends the scan with the back end\'s reason', async () => {
    await fill({ Port: closedPort, 'Start ID': 1, 'End ID': 5 });
    await startButton().click();
    const banner = page.getByRole('alert').filter({ hasText: `Cannot connect to 127.0.0.1:${closedPort} - scan aborted` });
    await banner.waitFor();
    await idle();
    assert.equal(await cards().count(), 0);
    assert.equal(await page.getByRole('region', { name: 'Found Devices' }).count(), 0);
    await banner.getByRole('button', { name: 'Dismiss error' }).click();
    await banner.waitFor({ state: 'detached' });
  });

  test('Clear Results empties the list and keeps the fields', async () => {
    await fill({ Port: device.port, 'Start ID': 2, 'End ID': 3 });
    await startButton().click();
    await idle();
    await cards().first().waitFor();
    await page.getByRole('button', { name: 'Clear Results' }).click();
    assert.equal(await cards().count(), 0);
    assert.equal(await field('Port').inputValue(), String(device.port));
    assert.equal((await storeValue(page, 'deviceScannerState')).scanConfig, null);
  });
});

// The markers' page timer (a step a second) runs only while a marker is shown.
describe("the scanning marker's timer", () => {
  test('runs while a scan shows its progress, and not before or after it', async () => {
    // The markers' clock is the page's only timer of 125 ms.
    const { page, context } = await openApp(browser, host, { beforeLoad: watchTimers(125) });
    try {
      await page.evaluate(() => window.__pellorin.stores.currentView.set('device-scanner'));
      await page.getByRole('button', { name: /Start Scan/i }).first().waitFor();
      assert.equal(await page.getByRole('region', { name: 'Scan Progress' }).count(), 0, 'no scan under way');
      assert.equal(await timersRunning(page), 0, "the markers' clock runs before a scan");

      // A slow device keeps the scan going until it is stopped.
      device.setDelay(200);
      for (const [label, value] of Object.entries({ 'IP Address': '127.0.0.1', Port: device.port, 'Start ID': 1, 'End ID': 247 })) {
        await page.getByLabel(label, { exact: true }).fill(String(value));
      }
      await page.getByRole('button', { name: 'Start Scan' }).click();
      const progress = page.getByRole('region', { name: 'Scan Progress' });
      await progress.waitFor();
      assert.equal(await timersRunning(page), 1, "the marker of a scan under way has its clock");
      await page.getByRole('button', { name: 'Stop Scan' }).click();
      await progress.waitFor({ state: 'detached' });
      assert.equal(await timersRunning(page), 0, "the markers' clock runs after the scan");
    } finally {
      device.setDelay(0);
      await context.close();
    }
  });
});
