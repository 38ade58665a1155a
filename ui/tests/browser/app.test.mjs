// The main window as a user meets it: the welcome screen, adding devices,
// the narrow layout, keyboard shortcuts, the theme and the error screen.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startHost } from './harness.mjs';
import { startFakeDevice } from './fakeDevice.mjs';
import { openApp, storeValue, waitForStore } from './app.mjs';

let host, browser, device;

before(async () => {
  [host, browser, device] = await Promise.all([startHost(), launchBrowser(), startFakeDevice()]);
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await device?.stop();
});

describe('welcome screen', () => {
  let page, context;
  before(async () => ({ page, context } = await openApp(browser, host)));
  after(() => context.close());

  test('shows the start view in the dark theme', async () => {
    await page.getByText('Ready to connect').waitFor();
    await page.getByText('Connect to your ModbusTCP devices and start monitoring in real-time').waitFor();
    for (const title of ['Scan Device', 'Add Device', 'Open Workspace']) {
      assert.equal(await page.getByRole('button', { name: new RegExp(`^${title}`) }).count(), 1, title);
    }
    assert.equal(await page.getByRole('img', { name: 'Quelmark' }).count(), 1);
    await page.getByText('Created by Vintor').waitFor();
    const look = await page.evaluate(() => ({
      root: document.documentElement.className,
      body: getComputedStyle(document.body).backgroundColor,
      text: getComputedStyle(document.body).color,
    }));
    assert.deepEqual(look, { root: 'dark', body: 'rgb(15, 19, 26)', text: 'rgb(248, 250, 252)' });
  });

  test('the cards lead to the scanner and to opening a workspace', async () => {
    await page.evaluate(() => {
      window.__opened = 0;
      window.addEventListener('keyboard-open-workspace', () => window.__opened++);
    });
    await page.getByRole('button', { name: /^Open Workspace/ }).click();
    assert.equal(await page.evaluate(() => window.__opened), 1);

    await page.getByRole('button', { name: /^Scan Device/ }).click();
    assert.equal(await storeValue(page, 'currentView'), 'device-scanner');
    // The scanner is not built yet: its slot shows nothing.
    await page.getByRole('heading', { name: 'Welcome to Pellorin' }).waitFor({ state: 'detached' });
    await page.keyboard.press('Control+1');
    assert.equal(await storeValue(page, 'currentView'), 'device-selection');
    await page.getByRole('heading', { name: 'Welcome to Pellorin' }).waitFor();
  });
});

describe('adding a device', () => {
  let page, context;
  const dialog = () => page.getByRole('dialog', { name: 'Add Device Manually' });
  const openDialog = async () => {
    await page.getByRole('button', { name: /^Add Device/ }).click();
    await dialog().waitFor();
  };
  const fill = async ({ ip, port, id, name }) => {
    if (ip !== undefined) await page.getByLabel('IP Address:').fill(ip);
    if (port !== undefined) await page.getByLabel('Port:').fill(String(port));
    if (id !== undefined) await page.getByLabel('Device ID:').fill(String(id));
    if (name !== undefined) await page.getByLabel('Device Name (Optional):').fill(name);
  };
  const submit = () => page.getByRole('button', { name: 'Add', exact: true }).click();
  const backToWelcome = async () => {
    await page.evaluate(() => window.__pellorin.stores.currentView.set('device-selection'));
    await page.getByRole('heading', { name: 'Welcome to Pellorin' }).waitFor();
  };

  before(async () => ({ page, context } = await openApp(browser, host)));
  after(() => context.close());

  test('a valid device is listed, selected and pinged', async () => {
    await openDialog();
    assert.equal(await page.getByLabel('Port:').inputValue(), '502');
    assert.equal(await page.getByLabel('Device ID:').inputValue(), '1');
    await fill({ ip: '127.0.0.1', port: device.port, id: 1, name: '  Boiler <b>room</b>  ' });
    await submit();
    await dialog().waitFor({ state: 'detached' });
    const [listed] = await storeValue(page, 'devices');
    assert.deepEqual({ id: listed.id, ip: listed.ip, port: listed.port, name: listed.name },
      { id: 1, ip: '127.0.0.1', port: device.port, name: 'Boiler <b>room</b>' });
    assert.equal(await storeValue(page, 'currentView'), 'modbus-reader');
    assert.equal((await storeValue(page, 'selectedDevice')).name, 'Boiler <b>room</b>');
    // The device's ping loop reaches the fake device.
    await waitForStore(page, 'devices', ([d]) => typeof d.latency === 'number' && d.latencyError === null);
  });

  test('an address that is not a dotted IPv4 address is refused in the dialog', async () => {
    await backToWelcome();
    await openDialog();
    for (const ip of [' 10.0.0.1', '10.0.0.256', '10.0.01.1', 'plc.local']) {
      await fill({ ip });
      await submit();
      await dialog().getByRole('alert').filter({ hasText: 'Invalid IPv4 address' }).waitFor();
    }
    assert.equal((await storeValue(page, 'devices')).length, 1);
    // Escape closes the dialog and keeps what was typed.
    await page.keyboard.press('Escape');
    await dialog().waitFor({ state: 'detached' });
    await openDialog();
    assert.equal(await page.getByLabel('IP Address:').inputValue(), 'plc.local');
  });

  test('the form refuses a port or device id out of range before any check', async () => {
    for (const [field, value] of [['Port:', 70000], ['Port:', ''], ['Device ID:', 255], ['Device ID:', 1.5]]) {
      await fill({ ip: '10.0.0.9', port: 502, id: 1 });
      await page.getByLabel(field).fill(String(value));
      await submit();
      assert.equal(await page.getByLabel(field).evaluate((el) => el.validity.valid), false, `${field} ${value}`);
    }
    assert.equal((await storeValue(page, 'devices')).length, 1);
  });

  test('a listed device offers to go to it; the same address with another id is a new device', async () => {
    await fill({ ip: '127.0.0.1', port: device.port, id: 1, name: 'Another name' });
    await submit();
    const notice = page.getByRole('dialog', { name: 'Device Already Exists' });
    await notice.getByText(`Boiler <b>room</b> (Device 1 @ 127.0.0.1:${device.port}) already exists in your device list.`).waitFor();
    await notice.getByText('Would you like to go to the existing device instead?').waitFor();
    // Cancel leaves the add dialog with what was typed.
    await notice.getByRole('button', { name: 'Cancel' }).click();
    await notice.waitFor({ state: 'detached' });
    assert.equal(await page.getByLabel('Device Name (Optional):').inputValue(), 'Another name');
    assert.equal(await dialog().getByRole('alert').count(), 0);

    await submit();
    await notice.getByRole('button', { name: 'Go to Existing Device' }).click();
    await dialog().waitFor({ state: 'detached' });
    assert.equal(await storeValue(page, 'currentView'), 'modbus-reader');
    assert.equal((await storeValue(page, 'selectedDevice')).name, 'Boiler <b>room</b>');
    assert.equal((await storeValue(page, 'devices')).length, 1);

    await backToWelcome();
    await openDialog();
    assert.equal(await page.getByLabel('IP Address:').inputValue(), '', 'fields reset after going to the device');
    await fill({ ip: '127.0.0.1', port: device.port, id: 2 });
    await submit();
    await dialog().waitFor({ state: 'detached' });
    assert.deepEqual((await storeValue(page, 'devices')).map((d) => d.id), [1, 2]);
  });

  test('the backdrop closes on a press and release on itself only', async () => {
    await backToWelcome();
    await openDialog();
    const box = await dialog().boundingBox();
    // Pressed inside the panel, released on the backdrop: stays open.
    await page.mouse.move(box.x + 20, box.y + 20);
    await page.mouse.down();
    await page.mouse.move(5, 5);
    await page.mouse.up();
    assert.equal(await dialog().count(), 1);
    await page.mouse.move(5, 5);
    await page.mouse.down();
    await page.mouse.up();
    await dialog().waitFor({ state: 'detached' });
  });
});

describe('narrow layout', () => {
  let page, context;
  before(async () => ({ page, context } = await openApp(browser, host, { width: 800, height: 700 })));
  after(() => context.close());

  test('the menu button opens the overlay; the backdrop, Escape and the close button close it', async () => {
    const toggle = page.getByRole('button', { name: 'Toggle menu' });
    const backdrop = page.getByRole('button', { name: 'Close sidebar' });
    await toggle.click();
    await backdrop.waitFor();
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).overflow), 'hidden');
    await backdrop.click({ position: { x: 700, y: 300 } });
    await backdrop.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).overflow), 'visible');

    await toggle.click();
    await backdrop.focus();
    await page.keyboard.press('Escape');
    await backdrop.waitFor({ state: 'detached' });

    await toggle.click();
    await page.getByRole('button', { name: 'Close menu' }).click();
    await backdrop.waitFor({ state: 'detached' });
  });

  test('from 1024 pixels the header and an open overlay hide, and come back when narrower', async () => {
    await page.getByRole('button', { name: 'Toggle menu' }).click();
    const backdrop = page.getByRole('button', { name: 'Close sidebar' });
    await backdrop.waitFor();
    await page.setViewportSize({ width: 1024, height: 700 });
    await backdrop.waitFor({ state: 'hidden' });
    assert.equal(await page.getByRole('button', { name: 'Toggle menu' }).isVisible(), false);
    await page.setViewportSize({ width: 1023, height: 700 });
    await backdrop.waitFor({ state: 'visible' });
    await backdrop.click({ position: { x: 700, y: 300 } });
  });
});

describe('keyboard shortcuts', () => {
  let page, context;
  const help = () => page.getByRole('dialog', { name: 'Keyboard Shortcuts' });
  before(async () => ({ page, context } = await openApp(browser, host)));
  after(() => context.close());

  test('? and Control+/ open and close the help; Escape closes it also from inside', async () => {
    await page.locator('body').press('?');
    await help().waitFor();
    // The focus sits on the help's close button: Escape still closes it.
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Close');
    await page.keyboard.press('Escape');
    await help().waitFor({ state: 'detached' });

    await page.keyboard.press('Control+/');
    await help().waitFor();
    await help().getByText('(none)').first().waitFor();
    // Rows without a target are dimmed: darker than the others.
    const shade = await help().evaluate((el) => {
      const light = (node) => getComputedStyle(node).color.match(/[\d.]+/g).slice(0, 4);
      const row = (label) => [...el.querySelectorAll('li span')].find((s) => s.textContent.startsWith(label));
      return { dimmed: light(row('Previous Device')), normal: light(row('Device Scanner')) };
    });
    assert.ok(Number(shade.dimmed[3]) < 1 && shade.normal.length === 3, JSON.stringify(shade));
    await help().getByRole('button', { name: 'Close' }).click();
    await help().waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Keyboard Shortcuts (Ctrl + / or ?)' }).click();
    await help().waitFor();
    await page.mouse.click(5, 5);
    await help().waitFor({ state: 'detached' });
  });

  test('keys typed into a field stay there; Control+S elsewhere asks the workspace menu to save', async () => {
    await page.evaluate(() => {
      window.__saves = 0;
      window.addEventListener('keyboard-save-workspace', () => window.__saves++);
    });
    await page.getByRole('button', { name: /^Add Device/ }).click();
    const ip = page.getByLabel('IP Address:');
    await ip.focus();
    await page.keyboard.type('1?');
    await page.keyboard.press('Control+s');
    assert.equal(await ip.inputValue(), '1?');
    assert.equal(await help().count(), 0);
    assert.equal(await page.evaluate(() => window.__saves), 0);
    await page.keyboard.press('Escape');

    await page.keyboard.press('Control+s');
    assert.equal(await page.evaluate(() => window.__saves), 1);
    await page.keyboard.press('Control+Shift+s');
    assert.equal(await page.evaluate(() => window.__saves), 1);
  });

  test('Control+2 goes back to the previous device and forgets a deleted one', async () => {
    await page.keyboard.press('Control+2');
    assert.equal(await storeValue(page, 'currentView'), 'device-selection');
    await page.evaluate((port) => {
      const s = window.__pellorin.stores;
      s.addDevice({ id: 4, ip: '127.0.0.1', port });
      s.selectDevice({ id: 4, ip: '127.0.0.1', port });
      s.currentView.set('device-selection');
    }, device.port);
    await page.keyboard.press('Control+2');
    assert.equal(await storeValue(page, 'currentView'), 'modbus-reader');
    assert.equal((await storeValue(page, 'selectedDevice')).id, 4);

    await page.keyboard.press('Control+/');
    await help().getByText(`(4 @ 127.0.0.1:${device.port})`).waitFor();
    await page.keyboard.press('Control+/');
    await page.evaluate(() => {
      const s = window.__pellorin.stores;
      s.removeDevice(s.devices && (() => { let d; s.devices.subscribe((v) => (d = v[0]))(); return d; })());
    });
    await waitForStore(page, 'lastSelectedDevice', (d) => d === null);
    await page.evaluate(() => window.__pellorin.stores.currentView.set('device-selection'));
    await page.keyboard.press('Control+2');
    assert.equal(await storeValue(page, 'currentView'), 'device-selection');
  });
});

describe('the page behind a dialog', () => {
  test('is blurred while the dialog is open, more behind the keyboard help, and never the dialog on top', async () => {
    const { page, context } = await openApp(browser, host);
    try {
      // Each filter on the body's parts, the page's and the overlays' apart.
      const blurs = () =>
        page.evaluate(() => {
          const seen = new Set();
          for (const part of document.body.children) {
            if (part.tagName === 'SCRIPT') continue;
            seen.add(`${/modal-backdrop/.test(part.className) ? 'overlay' : 'page'} ${getComputedStyle(part).filter}`);
          }
          return [...seen].sort();
        });
      const help = page.getByRole('dialog', { name: 'Keyboard Shortcuts' });
      const dialog = page.getByRole('dialog', { name: 'Add Device Manually' });
      assert.deepEqual(await blurs(), ['page none']);
      await page.getByRole('button', { name: /^Add Device/ }).click();
      await dialog.waitFor();
      assert.deepEqual(await blurs(), ['overlay none', 'page blur(4px)']);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.deepEqual(await blurs(), ['page none']);
      await page.locator('body').press('?');
      await help.waitFor();
      assert.deepEqual(await blurs(), ['overlay none', 'page blur(8px)']);
      await page.keyboard.press('Escape');
      await help.waitFor({ state: 'detached' });
      assert.deepEqual(await blurs(), ['page none']);
      // The help over a dialog blurs the dialog too; closed, the dialog is sharp again.
      await page.getByRole('button', { name: /^Add Device/ }).click();
      await dialog.waitFor();
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press('Control+/');
      await help.waitFor();
      assert.deepEqual(await blurs(), ['overlay blur(8px)', 'overlay none', 'page blur(8px)']);
      await page.keyboard.press('Escape');
      await help.waitFor({ state: 'detached' });
      assert.deepEqual(await blurs(), ['overlay none', 'page blur(4px)']);
    } finally {
      await context.close();
    }
  });
});

describe('theme', () => {
  test('the type scale steps at 1200 and 1600 pixels; opacity steps tint; the spinner turns', async () => {
    const { page, context } = await openApp(browser, host, { width: 1000, height: 700 });
    try {
      const measure = () => page.evaluate(() => {
        const el = document.createElement('p');
        el.className = 'text-body bg-primary/10';
        document.body.append(el);
        const style = getComputedStyle(el);
        // The background as drawn: one pixel of it on a canvas.
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = 1;
        const g = canvas.getContext('2d');
        g.fillStyle = style.backgroundColor;
        g.fillRect(0, 0, 1, 1);
        const out = { size: style.fontSize, background: [...g.getImageData(0, 0, 1, 1).data] };
        el.remove();
        return out;
      });
      const sizes = [];
      for (const width of [1000, 1300, 1700]) {
        await page.setViewportSize({ width, height: 700 });
        sizes.push((await measure()).size);
      }
      assert.deepEqual(sizes, ['14px', '16px', '18px']);
      // hsl(217.2 91.2% 59.8%) = rgb(59, 130, 246), at 10%
      const [r, g, b, a] = (await measure()).background;
      assert.ok(Math.abs(r - 59) <= 2 && Math.abs(g - 130) <= 2 && Math.abs(b - 246) <= 2 && Math.abs(a - 26) <= 1,
        `drawn as ${[r, g, b, a]}`);
      // The activity spinner: a 16-pixel ring, turned in eighths of a turn (by the page's own steps, no CSS animation).
      const spinner = await page.evaluate(async () => {
        const el = document.createElement('span');
        el.className = 'activity-spinner';
        document.body.append(el);
        const style = getComputedStyle(el);
        const out = [style.width, style.animationName, getComputedStyle(el, '::after').backgroundColor];
        el.remove();
        return out;
      });
      assert.deepEqual(spinner, ['16px', 'none', 'rgb(38, 50, 56)']);
    } finally {
      await context.close();
    }
  });
});

describe('error screen', () => {
  let page, context;
  before(async () => ({ page, context } = await openApp(browser, host)));
  after(() => context.close());
  beforeEach(() => page.evaluate(() => window.__pellorin.stores.notifications.set([])));

  test('an unhandled rejection replaces the layout and raises a toast; Try Again brings it back', async () => {
    await page.evaluate(() => {
      Promise.reject(new TypeError('device table is <b>empty</b>'));
    });
    await page.getByRole('heading', { name: 'Something went wrong' }).waitFor();
    await page.getByText('TypeError: device table is <b>empty</b>', { exact: true }).waitFor();
    const toast = page.getByRole('alert').filter({ hasText: 'Application Error' });
    await toast.getByText('An error occurred. Please try refreshing the page.').waitFor();
    await page.getByText('Technical Details').click();
    assert.match(await page.locator('details pre').textContent(), /TypeError|Error/);
    assert.equal(await page.getByRole('heading', { name: 'Welcome to Pellorin' }).count(), 0);
    // The help button stays: only the layout is replaced.
    assert.equal(await page.getByRole('button', { name: 'Keyboard Shortcuts (Ctrl + / or ?)' }).count(), 1);

    await page.getByRole('button', { name: 'Try Again' }).click();
    await page.getByRole('heading', { name: 'Welcome to Pellorin' }).waitFor();
    // The error's toast goes by itself after 5 s, which a slow page may have
    // passed already; a toast that stays goes with its close button.
    await toast.waitFor({ state: 'detached', timeout: 30000 });
    await page.evaluate(() => window.__pellorin.stores.addNotification('Kept until closed', 'info', 'Pinned', 0));
    const pinned = page.getByRole('alert').filter({ hasText: 'Kept until closed' });
    await pinned.getByRole('button', { name: 'Close notification' }).click();
    await pinned.waitFor({ state: 'detached' });
  });

  test('an uncaught error and an empty rejection show their texts; a later one replaces the message', async () => {
    await page.evaluate(() => setTimeout(() => {
      throw new RangeError('register 70000 is out of range');
    }));
    await page.getByText('register 70000 is out of range', { exact: true }).waitFor();
    await page.evaluate(() => {
      Promise.reject();
    });
    await page.getByText('Unhandled promise rejection', { exact: true }).waitFor();
    assert.equal(await page.getByText('register 70000 is out of range', { exact: true }).count(), 0);
    await waitForStore(page, 'notifications', (list) => list.length === 2 && list.every((n) => n.type === 'error'));
    await page.getByRole('button', { name: 'Try Again' }).click();
  });
});
