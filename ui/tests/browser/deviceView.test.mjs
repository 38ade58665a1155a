// The device view as a user meets it: one-shot reads of every register type
// in DEC and HEX, the form's checks, starting a session and the settings dialog.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startHost } from './harness.mjs';
import { startFakeDevice } from './fakeDevice.mjs';
import { openApp, storeValue, until, waitForStore } from './app.mjs';

let host, browser, device;

before(async () => {
  [host, browser, device] = await Promise.all([startHost(), launchBrowser(), startFakeDevice()]);
  device.set('holding_registers', 418, [255, 65535, 7]);
  device.set('input_registers', 418, [1, 2, 3]);
  device.set('coils', 418, [1, 0, 1]);
  device.set('discrete_inputs', 418, [0, 1, 1]);
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await device?.stop();
});

const messageBoxes = async () =>
  (await host.get('/__test/calls')).filter((c) => c.op === 'dialog.message').map((c) => c.args.options.text);

describe('device view', () => {
  let page, context;
  const field = (label) => page.getByLabel(label, { exact: true });
  const rows = () => page.getByRole('region', { name: 'Read Result' }).getByRole('listitem');
  const executeRead = () => page.getByRole('button', { name: 'Execute Read' }).click();
  const addAndOpen = async (changes = {}) => {
    // A fresh view, so the device's form is loaded again.
    await page.evaluate(() => window.__pellorin.stores.currentView.set('device-selection'));
    await page.getByRole('heading', { name: 'Welcome to Pellorin' }).waitFor();
    await page.evaluate((d) => {
      const s = window.__pellorin.stores;
      s.devices.set([]);
      s.addDevice(d);
      let list;
      s.devices.subscribe((v) => (list = v))();
      s.selectDevice(list[0]);
    }, { id: 1, ip: '127.0.0.1', port: device.port, name: 'Meter', ...changes });
    await page.getByRole('heading', { name: 'Read Configuration' }).waitFor();
  };

  before(async () => ({ page, context } = await openApp(browser, host)));
  after(() => context.close());
  beforeEach(() => addAndOpen());

  test('a new device needs a start address before either action', async () => {
    await page.getByText('Start address is required').waitFor();
    for (const name of ['Execute Read', 'Start Session']) {
      const button = page.getByRole('button', { name });
      assert.equal(await button.isDisabled(), true);
      assert.equal(await button.getAttribute('title'), 'Please fix validation errors first');
    }
  });

  test('one-shot reads of each register type, in DEC and HEX', async () => {
    const cases = [
      ['Holding Registers (4x)', ['Reg 40418: 255 0x00FF', 'Reg 40419: 65535 0xFFFF', 'Reg 40420: 7 0x0007']],
      ['Input Registers (3x)', ['Reg 30418: 1 0x0001', 'Reg 30419: 2 0x0002', 'Reg 30420: 3 0x0003']],
      ['Coils (0x)', ['Reg 418: 1 0x0001', 'Reg 419: 0 0x0000', 'Reg 420: 1 0x0001']],
      ['Discrete Inputs (1x)', ['Reg 10418: 0 0x0000', 'Reg 10419: 1 0x0001', 'Reg 10420: 1 0x0001']],
    ];
    await field('Count').fill('3');
    for (const [hex, address] of [[false, '418'], [true, '0x1a2']]) {
      await page.getByRole('button', { name: hex ? 'HEX' : 'DEC', exact: true }).click();
      await field('Start Address').fill(address);
      for (const [type, expected] of cases) {
        await field('Register Type').selectOption({ label: type });
        await executeRead();
        const texts = async () => (await rows().allInnerTexts()).map((t) => t.split(/\s+/).join(' '));
        await until(async () => (await texts())[0] === expected[0], { what: `${type} rows` });
        assert.deepEqual(await texts(), expected, `${type}, ${hex ? 'HEX' : 'DEC'}`);
      }
    }
    // The rows keep the labels of the read that produced them.
    await field('Register Type').selectOption({ label: 'Holding Registers (4x)' });
    await field('Documentation Offset').fill('5');
    assert.match(await rows().first().innerText(), /^Reg 10418:/);
  });

  test('DEC and HEX switch the address text; the range box follows', async () => {
    await field('Start Address').fill('418');
    const range = page.getByTestId('address-range');
    await range.getByText('40418 to 40427').waitFor();
    await page.getByRole('button', { name: 'HEX', exact: true }).click();
    assert.equal(await field('Start Address').inputValue(), '1A2');
    await page.getByRole('button', { name: 'DEC', exact: true }).click();
    assert.equal(await field('Start Address').inputValue(), '418');
    await field('Documentation Offset').fill('1');
    await range.getByText('Documentation starts at 40419').waitFor();
    await range.getByText('40419 to 40428').waitFor();
  });

  test('every check of the form shows its text', async () => {
    await field('Start Address').fill('0');
    const cases = [
      ['Start Address', '', 'Start address is required'],
      ['Start Address', '65536', 'Start address must be between 0 and 65535'],
      ['Count', '0', 'Count must be a valid number'],
      ['Count', '126', 'Count must be between 1 and 125'],
      ['Poll Rate (ms)', '', 'Polling interval must be a valid number'],
      ['Poll Rate (ms)', '99', 'Polling interval must be between 100 and 60000ms'],
      ['Documentation Offset', '-1', 'Offset must be between 0 and 65535'],
      ['Documentation Offset', '65536', 'Offset must be between 0 and 65535'],
      ['Documentation Offset', '1.5', 'Offset must be a valid number'],
    ];
    const good = { 'Start Address': '0', Count: '10', 'Poll Rate (ms)': '1000', 'Documentation Offset': '' };
    for (const [label, value, message] of cases) {
      await field(label).fill(value);
      await page.getByText(message, { exact: true }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Execute Read' }).isDisabled(), true, message);
      await field(label).fill(good[label]);
      await page.getByText(message, { exact: true }).waitFor({ state: 'detached' });
    }
    // An emptied offset counts as 0; a hexadecimal address with other characters is refused.
    assert.equal(await page.getByRole('button', { name: 'Execute Read' }).isDisabled(), false);
    await page.getByRole('button', { name: 'HEX', exact: true }).click();
    await field('Start Address').fill('1A2zz');
    await page.getByText('Start address must be between 0 and 65535').waitFor();
  });

  test('a saved unit id of 0 says why both actions are disabled', async () => {
    await addAndOpen({ id: 5, formState: { deviceId: 0, registerType: 'coils', startAddress: 3, quantity: 2, pollingInterval: 1000, addressIsHex: false, addressOffset: 0 } });
    await page.getByText('Device ID must be a valid number').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Start Session' }).isDisabled(), true);
  });

  test('the form is kept per device', async () => {
    await field('Start Address').fill('7');
    await field('Count').fill('2');
    await page.evaluate((port) => window.__pellorin.stores.addDevice({ id: 9, ip: '127.0.0.1', port }), device.port);
    await page.locator('[data-device-item]').filter({ hasText: 'Device 9' }).click();
    await page.getByText('Start address is required').waitFor();
    await page.locator('[data-device-item]').filter({ hasText: 'Meter' }).click();
    assert.equal(await field('Start Address').inputValue(), '7');
    assert.equal(await field('Count').inputValue(), '2');
  });

  test('a failed session start keeps the device shown and the form working', async () => {
    await field('Start Address').fill('65535');
    await field('Count').fill('2'); // past the end of the device's memory: the test read fails
    await page.getByRole('button', { name: 'Start Session' }).click();
    await page.getByRole('alert').filter({ hasText: /Failed to start monitoring: .*Read failed: Modbus read error/ }).waitFor();
    await page.getByRole('heading', { name: 'Meter' }).waitFor();
    await field('Start Address').fill('418');
    await executeRead();
    await rows().first().waitFor();
    assert.deepEqual(await storeValue(page, 'monitoringSessions'), []);
  });

  test('a failed session start shows its error whole, in the window and clear of the help button', async () => {
    await page.setViewportSize({ width: 1024, height: 640 });
    try {
      await field('Start Address').fill('65535');
      await field('Count').fill('2');
      await page.getByRole('button', { name: 'Start Session' }).click();
      const alert = page.getByRole('alert').filter({ hasText: 'Failed to start monitoring: ' });
      await alert.waitFor();
      const help = await page.getByRole('button', { name: 'Keyboard Shortcuts (Ctrl + / or ?)' }).boundingBox();
      await until(async () => {
        const box = await alert.boundingBox();
        const inside = box.y >= 0 && box.y + box.height <= 640 && box.x + box.width <= 1024;
        const clear = box.y + box.height <= help.y || box.x + box.width <= help.x;
        return inside && clear;
      }, { what: 'the error box in view, clear of the help button' });
    } finally {
      await page.setViewportSize({ width: 1400, height: 900 });
    }
  });

  test('Start Session starts polling with the form\'s settings', async () => {
    await field('Register Type').selectOption({ label: 'Input Registers (3x)' });
    await field('Start Address').fill('418');
    await field('Count').fill('3');
    await field('Poll Rate (ms)').fill('500');
    await field('Documentation Offset').fill('2');
    await page.getByRole('button', { name: 'Start Session' }).click();
    const [session] = await waitForStore(page, 'monitoringSessions', (l) => l.length === 1);
    assert.deepEqual(
      [session.reg_type, session.start_address, session.count, session.interval_ms, session.address_offset, session.device_name],
      ['input_registers', 418, 3, 500, 2, 'Meter'],
    );
    assert.equal(await storeValue(page, 'currentView'), 'monitoring-live');
    await page.locator('[data-session-item]').getByText('Reg: 30420 - 30422').waitFor();
    await page.evaluate((id) => window.__pellorin.backendApi.stopMonitoring(id), session.session_id);
    await page.evaluate(() => window.__pellorin.stores.monitoringSessions.set([]));
  });

  test('the settings dialog refuses bad values and identities another device has', async () => {
    await page.evaluate((port) => window.__pellorin.stores.addDevice({ id: 2, ip: '127.0.0.1', port, name: 'Other' }), device.port);
    await page.locator('[data-device-item]').filter({ hasText: 'Meter' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit Device Settings' });
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const cases = [
      ['Port', '70000', 'Port must be a number between 1 and 65535', '502'],
      ['IP Address', '127.0.0.01', 'Invalid IPv4 address', '127.0.0.1'],
      ['IP Address', '  ', 'IP address cannot be empty', '127.0.0.1'],
      ['Device ID', '255', 'Device ID must be a number between 1 and 254', '1'],
      ['Device ID', '2', `Other (Device 2 @ 127.0.0.1:${device.port}) already exists in your device list.`, '1'],
    ];
    await dialog.getByLabel('Port').fill(String(device.port));
    for (const [label, value, message, fix] of cases) {
      await dialog.getByLabel(label).fill(value);
      await dialog.getByRole('button', { name: 'Save Changes' }).click();
      await until(async () => (await messageBoxes()).includes(message), { what: message });
      assert.equal(await dialog.isVisible(), true);
      await dialog.getByLabel(label).fill(label === 'Port' ? String(device.port) : fix);
    }
    const names = (await storeValue(page, 'devices')).map((d) => `${d.id} ${d.name}`);
    assert.deepEqual(names, ['1 Meter', '2 Other']);

    await dialog.getByLabel('Device Name').fill('  Meter two ');
    await dialog.getByLabel('Device ID').fill('7');
    await dialog.getByRole('button', { name: 'Save Changes' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('heading', { name: 'Meter two' }).waitFor();
    assert.equal(await page.getByTestId('form-unit-id').innerText(), '7');
    await field('Start Address').fill('418');
    await executeRead();
    await waitForStore(page, 'readResults', (r) => `7-127.0.0.1-${device.port}` in r);
    const saved = (await storeValue(page, 'devices')).find((d) => d.id === 7);
    assert.equal(saved.formState.deviceId, 7);

    // Escape closes without saving.
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await dialog.getByLabel('Device Name').fill('Ignored');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('heading', { name: 'Meter two' }).waitFor();
  });
});
