// Sessions at their edges: a block moved by the settings, actions that
// overlap a slow resume or a removal, and what a replaced or deleted session
// leaves behind.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, startHost } from './harness.mjs';
import { startFakeDevice } from './fakeDevice.mjs';
import {
  holdNextCall, holdNextRequest, openApp, openSessionPopout, startSession as startSessionOf, storeValue, until, untilSeriesDrawn, waitForStore,
  workspaceMenu,
} from './app.mjs';

let host, browser, device;

before(async () => {
  [host, browser, device] = await Promise.all([startHost(), launchBrowser(), startFakeDevice()]);
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await device?.stop();
});

// Sessions here start at register 0 and hold 20.
const startSession = (page, options) => startSessionOf(page, device, { start: 0, count: 20, ...options });

const row = (page, index) => page.locator(`[role=row][data-index="${index}"]`);
// The address cell shows the register's label above its address, in brackets when labelled.
const addressOf = async (page, index) => /\d+/.exec(await row(page, index).locator('[role=cell]').first().innerText())[0];
const backend = (page, command, args) => page.evaluate(([c, a]) => window.__PELLORIN__.invoke(c, a), [command, args]);
const litRows = (page) => page.locator('[role=row][data-changed="true"]').count();

const choose = async (page, entry) => (await workspaceMenu(page)).getByRole('menuitem', { name: entry }).click();
// The back-end command of a page's call, if it is one.
const commandOf = (request) => (request.url().includes('/__pellorin/call') ? request.postDataJSON()?.args?.command : undefined);

// A workspace file holding one paused session of the fake device, or none.
async function writeWorkspace(page, path, name, sessionId = null, labels = {}) {
  const sessions = sessionId === null ? [] : [{
    session_id: sessionId, ip: '127.0.0.1', port: device.port, device_id: 1, reg_type: 'holding_registers',
    start_address: 0, count: 4, interval_ms: 200, address_offset: 0, saved_logs: [], address_labels: labels,
  }];
  const workspace = { name, connections: [], charts: [], layout: { sidebar_width: 320, panel_heights: {}, active_tabs: {} }, sessions };
  await backend(page, 'save_workspace', { workspace, filePath: path });
}

async function openFile(page, path) {
  await host.post('/__test/answers', [path]);
  await choose(page, /Open Workspace/);
}

// The session settings dialog, as a user changes the block.
async function changeBlock(page, fields) {
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Session Settings' });
  for (const [label, value] of Object.entries(fields)) await dialog.getByLabel(label).fill(String(value));
  await dialog.getByRole('button', { name: 'Save Changes' }).click();
  await dialog.waitFor({ state: 'detached' });
}

// The Data Analysis card of a series, as its text; empty while the series has no points drawn.
async function statisticsOf(page, label) {
  await page.getByRole('button', { name: 'Data Analysis' }).click();
  const card = page.getByRole('article', { name: label });
  const text = (await card.count()) === 1 ? await card.innerText() : '';
  await page.getByRole('button', { name: 'Data Analysis' }).click();
  return text;
}

describe('a block moved by the session settings', () => {
  let page, context;
  before(async () => ({ page, context } = await openApp(browser, host)));
  after(() => context.close());

  test('labels, chart marks and chart lines stay with their registers', async () => {
    device.set('holding_registers', 0, Array.from({ length: 22 }, (_, i) => i));
    const id = await startSession(page);
    await row(page, 3).getByTitle('Click to add label').click();
    await page.getByPlaceholder('Enter label').fill('Pump');
    await page.getByPlaceholder('Enter label').press('Enter');
    await row(page, 3).getByText('Pump').waitFor();
    await row(page, 3).getByTitle('Add to chart').click();
    await row(page, 3).getByTitle('Remove from chart').waitFor();
    await page.getByRole('button', { name: 'Show', exact: true }).click();
    await untilSeriesDrawn(page, 'Pump', 2);

    await changeBlock(page, { 'Start Address': 2 });
    await page.getByText('Holding Registers 40002-40021').waitFor();
    // No device value changed: no row is marked changed.
    assert.equal(await litRows(page), 0);

    // 40003 is now the second row; 40005 (the fourth) has neither label nor mark.
    assert.equal(await addressOf(page, 1), '40003');
    await row(page, 1).getByText('Pump').waitFor();
    assert.equal(await row(page, 1).getByTitle('Remove from chart').count(), 1);
    assert.equal(await addressOf(page, 3), '40005');
    assert.equal(await row(page, 3).getByText('Pump').count(), 0);
    assert.equal(await row(page, 3).getByTitle('Add to chart').count(), 1);
    await page.getByText('Live monitoring of 1 register', { exact: true }).waitFor();

    // The line goes on drawing 40003: new values of it arrive, none of 40005.
    device.set('holding_registers', 3, [333]);
    device.set('holding_registers', 5, [555]);
    const points = await waitForStore(page, 'registerData', (map) => (map[`${id}_3`] ?? []).some((p) => p.value === 333));
    assert.ok(points[`${id}_3`].every((p) => p.address === 3 && p.value !== 555), JSON.stringify(points[`${id}_3`].slice(-5)));
    assert.equal(points[`${id}_5`], undefined);
    const chart = (await storeValue(page, 'chartData'))[`monitoring_${id}`];
    assert.deepEqual(chart.map((s) => [s.job_id, s.label]), [[`${id}_3`, 'Pump']]);
    const drawn = Number(/Count:\s*(\d+)/.exec(await (async () => {
      await page.getByRole('button', { name: 'Data Analysis' }).click();
      const text = await page.getByRole('article', { name: 'Pump' }).innerText();
      await page.getByRole('button', { name: 'Data Analysis' }).click();
      return text;
    })())[1]);
    await untilSeriesDrawn(page, 'Pump', drawn + 3);
    await page.screenshot({ path: process.env.PELLORIN_SCREENSHOT_DIR ? `${process.env.PELLORIN_SCREENSHOT_DIR}/block-moved.png` : '/tmp/block-moved.png', fullPage: true });

    // The back end's label stays on 40003 as well.
    await until(async () => (await backend(page, 'get_register_processing_config', { jobId: id, address: 3 }))?.label === 'Pump',
      { what: 'the label of 40003 in the back end' });
  });
});

describe('a register across block moves', () => {
  let page, context;
  before(async () => ({ page, context } = await openApp(browser, host)));
  after(() => context.close());

  test('charted after a move, its history holds only its own values', async () => {
    // Register n holds 100 n + 3 throughout.
    device.set('holding_registers', 0, Array.from({ length: 12 }, (_, i) => 100 * i + 3));
    const id = await startSession(page, { count: 10 });
    await waitForStore(page, 'monitoringSessions', (list) => list[0]?.pollCount >= 6);
    await changeBlock(page, { 'Start Address': 2 });
    await page.getByText('Holding Registers 40002-40011').waitFor();
    assert.equal(await addressOf(page, 3), '40005');
    await row(page, 3).getByTitle('Add to chart').click();
    await row(page, 3).getByTitle('Remove from chart').waitFor();
    const points = (await storeValue(page, 'registerData'))[`${id}_5`];
    // The responses read before the move are part of its history.
    assert.ok(points.length >= 6, `${points.length} points`);
    assert.deepEqual([...new Set(points.map((p) => p.value))], [503]);
    await page.getByRole('button', { name: 'Show', exact: true }).click();
    await untilSeriesDrawn(page, 'Register 40005', 6);
    assert.match(await statisticsOf(page, 'Register 40005'), /Min:\s*503\.000[\s\S]*Avg:\s*503\.000/);
  });

  test('narrowed and widened again, it has its label and format back; a save meanwhile keeps them', async () => {
    device.set('holding_registers', 0, Array.from({ length: 12 }, (_, i) => i));
    const id = await startSession(page, { count: 10 });
    await row(page, 8).getByTitle('Click to add label').click();
    await page.getByPlaceholder('Enter label').fill('Valve');
    await page.getByPlaceholder('Enter label').press('Enter');
    await row(page, 8).getByText('Valve').waitFor();
    await row(page, 8).getByRole('combobox').selectOption('Int16');
    await row(page, 8).getByTitle('Add to chart').click();
    await row(page, 8).getByTitle('Remove from chart').waitFor();

    await changeBlock(page, { 'Register Count': 5 });
    await page.getByText('Holding Registers 40000-40004').waitFor();
    const [saved] = (await page.evaluate(() => window.__pellorin.stores.getCurrentWorkspaceState())).sessions
      .filter((s) => s.session_id === id);
    assert.deepEqual(saved.address_labels, { 8: 'Valve' });
    assert.deepEqual(saved.register_configs, [{ address: 8, format: 'Int16' }]);

    await changeBlock(page, { 'Register Count': 10 });
    await page.getByText('Holding Registers 40000-40009').waitFor();
    await row(page, 8).getByText('Valve').waitFor();
    // The formats are read from the back end again, after the labels kept here show.
    await until(async () => (await row(page, 8).getByRole('combobox').inputValue()) === 'Int16', { what: 'the format of 40008 back' });
    // A chart line of a register no longer read went with it, and does not come back by itself.
    assert.equal(await row(page, 8).getByTitle('Add to chart').count(), 1);
  });

  // The back end holds the label "Old" and Int16 for 40007, and Binary for 40009, outside the block of
  // 5. Widened to 10, the table reads each register's settings again; the answer for 40007, read at
  // once, is held while the user changes that register. 40009 in Binary tells that the reading ended.
  const settingsReadOf = (address) => (request) => {
    const call = request.postDataJSON();
    return call?.op === 'invoke' && call.args.command === 'get_register_processing_config' && call.args.args.address === address;
  };
  for (const { what, change, label, format } of [
    {
      what: 'a label typed',
      change: async (page) => {
        await row(page, 7).getByTitle('Click to add label').click();
        await page.getByPlaceholder('Enter label').fill('New');
        await page.getByPlaceholder('Enter label').press('Enter');
      },
      label: 'New',
      format: 'Int16',
    },
    {
      what: 'a format picked',
      change: (page) => row(page, 7).getByRole('combobox').selectOption('Hex'),
      label: 'Old',
      format: 'Hex',
    },
  ]) {
    test(`${what} while the widened block's settings are read stays, in the page, the back end and the next configuration save`, async () => {
      const id = await startSession(page, { count: 5 });
      await backend(page, 'update_register_label', { jobId: id, address: 7, label: 'Old' });
      for (const [address, newFormat] of [[7, 'Int16'], [9, 'Binary']]) {
        await backend(page, 'update_register_format', {
          jobId: id, address, newFormat, formatConfig: { byte_order: 'BigEndian', word_order: 'HighFirst' },
        });
      }
      const read = await holdNextRequest(context, '**/__pellorin/call*', settingsReadOf(7), { answeredLate: true });
      try {
        await changeBlock(page, { 'Register Count': 10 });
        await read.reached;
        await change(page);
        const settingsOf7 = () => backend(page, 'get_register_processing_config', { jobId: id, address: 7 });
        await until(async () => {
          const held = await settingsOf7();
          return held?.label === label && held?.format === format;
        }, { what: "the user's change in the back end" });
        await read.release();
      } finally {
        await read.release();
      }
      await until(async () => (await row(page, 9).getByRole('combobox').inputValue()) === 'Binary', { what: 'the settings of 40009 read' });
      assert.equal(await row(page, 7).getByText(label).count(), 1);
      assert.equal(await row(page, 7).getByRole('combobox').inputValue(), format);
      assert.deepEqual((await storeValue(page, 'sessionAddressLabels'))[id], { 7: label });

      // The dialog sends the format the row shows.
      await row(page, 7).getByTitle('Configure scaling and label').click();
      const dialog = page.getByRole('dialog', { name: 'Configure Register 40007' });
      await dialog.getByRole('button', { name: 'Save' }).click();
      await dialog.waitFor({ state: 'detached' });
      const held = await backend(page, 'get_register_processing_config', { jobId: id, address: 7 });
      assert.deepEqual([held.label, held.format], [label, format]);
      const [saved] = (await page.evaluate(() => window.__pellorin.stores.getCurrentWorkspaceState())).sessions
        .filter((s) => s.session_id === id);
      assert.deepEqual(saved.address_labels, { 7: label });
      assert.equal(saved.register_configs.find((c) => c.address === 7)?.format, format);
    });
  }

  // A host call held back: `asked` settles when the page makes it, `release` lets it go on.
  const hold = () => {
    const held = {};
    held.asked = new Promise((resolve) => (held.ask = resolve));
    held.released = new Promise((resolve) => (held.release = resolve));
    return held;
  };

  for (const when of ['after the block moved', 'while the settings call is on its way']) {
    test(`a label and format read ${when} land on their own register`, async () => {
      device.set('holding_registers', 0, Array.from({ length: 12 }, (_, i) => i));
      const id = await startSession(page, { count: 10 });
      await page.getByRole('button', { name: 'Pellorin' }).click();
      await page.getByRole('heading', { name: 'Welcome to Pellorin' }).waitFor();
      // Settings the back end holds for 40008 (as a restored workspace gives them).
      await backend(page, 'update_register_label', { jobId: id, address: 8, label: 'Valve' });
      await backend(page, 'update_register_format', {
        jobId: id, address: 8, newFormat: 'Int16', formatConfig: { byte_order: 'BigEndian', word_order: 'HighFirst' },
      });
      // The table's read of 40008's settings, and the block's change, are held.
      const read = hold();
      const settings = hold();
      if (when === 'after the block moved') settings.release();
      await context.route('**/__pellorin/call*', async (route) => {
        const call = route.request().postDataJSON();
        const held = call?.args?.command === 'get_register_processing_config' && call.args.args.address === 8 ? read
          : call?.args?.command === 'update_monitoring_session' ? settings : null;
        if (held) {
          held.ask();
          await held.released;
        }
        await route.continue();
      });
      try {
        await page.locator('[data-session-item]').last().click();
        await read.asked;
        await page.getByRole('button', { name: 'Settings', exact: true }).click();
        const dialog = page.getByRole('dialog', { name: 'Session Settings' });
        await dialog.getByLabel('Start Address').fill('2');
        await dialog.getByRole('button', { name: 'Save Changes' }).click();
        await settings.asked;
        if (when === 'after the block moved') {
          await page.getByText('Holding Registers 40002-40011').waitFor();
          read.release();
        } else {
          read.release();
          await row(page, 8).getByText('Valve').waitFor();
          assert.equal(await addressOf(page, 8), '40008');
          settings.release();
          await page.getByText('Holding Registers 40002-40011').waitFor();
        }
        await dialog.waitFor({ state: 'detached' });
        // 40008 is the seventh row now; 40010, where it stood, keeps none of it.
        assert.equal(await addressOf(page, 6), '40008');
        await row(page, 6).getByText('Valve').waitFor();
        await until(async () => (await row(page, 6).getByRole('combobox').inputValue()) === 'Int16', { what: 'the format of 40008' });
        assert.deepEqual((await storeValue(page, 'sessionAddressLabels'))[id], { 6: 'Valve' });
        assert.equal(await addressOf(page, 8), '40010');
        assert.equal(await row(page, 8).getByRole('combobox').inputValue(), 'UInt16');
      } finally {
        read.release();
        settings.release();
        await context.unroute('**/__pellorin/call*');
      }
    });
  }
});

describe('a chart pop-out of a session', () => {
  let page, context;
  before(async () => ({ page, context } = await openApp(browser, host)));
  after(() => context.close());

  test('follows its session through a block move and a resume', async () => {
    device.setDelay(0);
    device.set('holding_registers', 0, Array.from({ length: 12 }, (_, i) => 100 + i));
    const id = await startSession(page, { count: 10 });
    await row(page, 3).getByTitle('Add to chart').click();
    await page.getByRole('button', { name: 'Show', exact: true }).click();
    const popout = await openSessionPopout(page, host, id);
    const title = `Boiler (127.0.0.1:${device.port}) - Holding Registers`;
    await popout.getByRole('heading', { name: `${title} 0-9` }).waitFor();
    await untilSeriesDrawn(popout, 'Register 40003', 2);

    await changeBlock(page, { 'Start Address': 2 });
    await popout.getByRole('heading', { name: `${title} 2-11` }).waitFor();
    assert.equal(await popout.title(), `${title} 2-11`);

    const drawn = Number(/Count:\s*(\d+)/.exec(await statisticsOf(popout, 'Register 40003'))[1]);
    await page.getByRole('button', { name: 'Disconnect', exact: true }).click();
    await page.getByText('Disconnected', { exact: true }).waitFor();
    // The resumed session reads only the new value.
    device.set('holding_registers', 3, [777]);
    await page.getByRole('button', { name: 'Resume', exact: true }).click();
    const [{ session_id: resumed }] = await waitForStore(page, 'monitoringSessions', (list) => list.length === 1 && list[0].session_id !== id);
    // The line goes on with the new session's values after the ones drawn before.
    await until(async () => /Max:\s*777\.000/.test(await statisticsOf(popout, 'Register 40003')), { what: 'the resumed value in the pop-out' });
    const resumedStats = await statisticsOf(popout, 'Register 40003');
    assert.match(resumedStats, /Min:\s*103\.000/);
    assert.ok(Number(/Count:\s*(\d+)/.exec(resumedStats)[1]) > drawn, resumedStats);
    assert.deepEqual(Object.keys(await storeValue(popout, 'chartData')), [`monitoring_${resumed}`]);
    assert.equal(await popout.title(), `${title} 2-11`);
    // Asked for again, the chart's window is the one open.
    await page.getByRole('button', { name: 'Show', exact: true }).click();
    const focused = page.waitForEvent('console', { predicate: (m) => m.text() === `Focused existing chart window for monitoring_${resumed}` });
    await page.getByRole('button', { name: 'Open in New Window' }).click();
    await focused;
    assert.equal((await host.get('/__test/windows')).filter((w) => w.label.startsWith('chart-')).length, 1);
  });
});

describe('pop-outs of a workspace another one takes the place of', () => {
  let page, context;
  beforeEach(async () => {
    device.setDelay(0);
    ({ page, context } = await openApp(browser, host));
    const file = join(host.dir, 'plant_popouts.json');
    await writeWorkspace(page, file, 'Plant');
    await openFile(page, file);
    await page.getByRole('region', { name: 'Workspace' }).getByText('plant_popouts.json', { exact: true }).waitFor();
  });
  afterEach(() => context.close());

  // A running session with 40001 on its chart, drawn in its pop-out.
  async function chartedInPopout() {
    const id = await startSession(page, { count: 4 });
    await row(page, 1).getByTitle('Add to chart').click();
    await page.getByRole('button', { name: 'Show', exact: true }).click();
    const popout = await openSessionPopout(page, host, id);
    await untilSeriesDrawn(popout, 'Register 40001', 2);
    return { id, popout };
  }
  const destroyed = async (label) => (await host.get('/__test/calls')).some((c) => c.op === 'window.destroyed' && c.label === label);

  const ways = [
    ['another workspace opened', true, async () => {
      const other = join(host.dir, 'line_2.json');
      await writeWorkspace(page, other, 'Line 2', 'sess_line');
      await openFile(page, other);
    }],
    ['the workspace cleared', true, async () => {
      await choose(page, /Clear Workspace/);
      await page.getByRole('dialog', { name: 'Clear Workspace' }).getByRole('button', { name: 'Clear Workspace' }).click();
    }],
    ['a new workspace that keeps the running session', false, async () => {
      await choose(page, /New Workspace/);
      const dialog = page.getByRole('dialog', { name: 'New Workspace' });
      await dialog.getByLabel('Workspace Name:').fill('Line 2');
      await dialog.getByRole('button', { name: 'Create' }).click();
      await dialog.waitFor({ state: 'detached' });
    }],
  ];
  for (const [way, closes, replace] of ways) {
    test(`${way}: the pop-out ${closes ? 'closes' : 'stays and goes on'}`, async () => {
      const { id, popout } = await chartedInPopout();
      const label = `chart-monitoring_${id}`;
      const forgotten = closes && page.waitForEvent('console', { predicate: (m) => m.text() === `Chart window closed for monitoring_${id}` });
      const drawn = Number(/Count:\s*(\d+)/.exec(await statisticsOf(popout, 'Register 40001'))[1]);
      await replace();
      if (closes) {
        await forgotten;
        assert.ok(await destroyed(label));
      } else {
        await untilSeriesDrawn(popout, 'Register 40001', drawn + 2);
        assert.equal(await destroyed(label), false);
      }
    });
  }

  test('the chart a pop-out followed away from opens in a window of its own while that pop-out closes', async () => {
    const { id, popout } = await chartedInPopout();
    // A copy holds the session under its first id.
    const copy = join(host.dir, 'plant_popouts_copy.json');
    await host.post('/__test/answers', [copy]);
    await choose(page, /Save Workspace As/);
    await until(async () => (await storeValue(page, 'currentWorkspacePath')) === copy, { what: 'the copy saved' });
    // Kept aside: the copy is the current file now, and the resume's change is auto-saved into it.
    const held = join(host.dir, 'plant_popouts_held.json');
    copyFileSync(copy, held);
    await page.getByRole('button', { name: 'Disconnect', exact: true }).click();
    await page.getByText('Disconnected', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Resume', exact: true }).click();
    const [{ session_id: resumed }] = await waitForStore(page, 'monitoringSessions', (list) => list.length === 1 && list[0].session_id !== id);
    await until(async () => Object.keys(await storeValue(popout, 'chartData')).join() === `monitoring_${resumed}`, { what: 'the pop-out following' });

    // The copy opened: the pop-out is told to close, and its window's end is held.
    const close = await holdNextRequest(context, '**/__pellorin/closed*');
    let closing = false;
    close.reached.then(() => (closing = true));
    try {
      await openFile(page, held);
      await until(() => closing, { what: 'the followed pop-out closing' });
      await waitForStore(page, 'monitoringSessions', (list) => list.length === 1 && list[0].session_id === id);
      await page.locator('[data-session-item]').getByText('PAUSED').click();
      await page.getByRole('button', { name: 'Show', exact: true }).click();
      const created = page.waitForEvent('console', { predicate: (m) => m.text() === `Chart window created for monitoring_${id}` });
      await page.getByRole('button', { name: 'Open in New Window' }).click();
      await created;
    } finally {
      await close.release();
    }
    const opened = (await host.get('/__test/windows')).at(-1);
    assert.notEqual(opened.label, `chart-monitoring_${id}`);
    assert.equal(new URL(opened.url, host.base).searchParams.get('chartId'), `monitoring_${id}`);
    const again = await openPage(context, host.base + opened.url);
    // A session opened from a file has no device name.
    await again.getByRole('heading', { name: `Device 1 (127.0.0.1:${device.port}) - Holding Registers 0-3` }).waitFor();
    await until(() => destroyed(`chart-monitoring_${id}`), { what: 'the followed pop-out closed' });

    // Asked for again, the chart's window is the new one.
    const focused = page.waitForEvent('console', { predicate: (m) => m.text() === `Focused existing chart window for monitoring_${id}` });
    await page.getByRole('button', { name: 'Open in New Window' }).click();
    await focused;
  });
});

describe('a resume that waits for its device', () => {
  let page, context;
  before(async () => ({ page, context } = await openApp(browser, host)));
  after(() => context.close());

  async function pausedSession() {
    device.setDelay(0);
    await startSession(page, { count: 4 });
    await page.getByRole('button', { name: 'Disconnect', exact: true }).click();
    await page.getByText('Disconnected', { exact: true }).waitFor();
  }

  test('a session deleted while it resumes stays deleted, in the page and the back end', async () => {
    await pausedSession();
    // The resume's own last word: it has ended, whatever it did.
    const resumeEnded = page.waitForEvent('console', {
      predicate: (message) => message.text().startsWith('[Resume] Resume process completed'),
      timeout: 20000,
    });
    // The resume's read of the device is answered once the session was deleted.
    const read = await holdNextCall(context, 'read_register');
    try {
      await page.getByRole('button', { name: 'Resume', exact: true }).click();
      await page.getByRole('button', { name: 'Resuming...' }).waitFor();
      await read.reached;
      await page.getByRole('button', { name: 'Close', exact: true }).click();
      await page.getByRole('dialog', { name: 'Delete Session' }).getByRole('button', { name: 'Delete Session' }).click();
      await page.getByRole('heading', { name: 'Welcome to Pellorin' }).waitFor();
    } finally {
      await read.release();
    }
    await resumeEnded;
    assert.deepEqual(await storeValue(page, 'monitoringSessions'), []);
    assert.deepEqual(await backend(page, 'get_all_sessions_with_logs'), []);
    assert.equal(await page.locator('[data-session-item]').count(), 0);
    const requests = device.requests;
    // Several poll intervals: a session still polled would be seen.
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(device.requests, requests, 'the device is still polled');
  });

  test('the paused session deleted while its resume restores register formats: nothing is left running', async () => {
    device.setDelay(0);
    // Register 40001 read as signed: the resume gives the new session that format.
    const id = await startSession(page, { count: 4 });
    await row(page, 1).getByRole('combobox').selectOption('Int16');
    await until(async () => (await backend(page, 'get_register_processing_config', { jobId: id, address: 1 }))?.format === 'Int16',
      { what: 'the format set' });
    await page.getByRole('button', { name: 'Disconnect', exact: true }).click();
    await page.getByText('Disconnected', { exact: true }).waitFor();

    // The resume's restoring of the format is held until the paused session is deleted.
    const format = await holdNextCall(context, 'update_register_format');
    const resumeEnded = page.waitForEvent('console', {
      predicate: (message) => message.text().startsWith('[Resume] Resume process completed'),
      timeout: 20000,
    });
    try {
      await page.getByRole('button', { name: 'Resume', exact: true }).click();
      await format.reached;
      await page.locator('[data-session-item]').filter({ hasText: 'PAUSED' }).click();
      await page.getByRole('button', { name: 'Close', exact: true }).click();
      await page.getByRole('dialog', { name: 'Delete Session' }).getByRole('button', { name: 'Delete Session' }).click();
      await waitForStore(page, 'monitoringSessions', (list) => list.every((s) => !s.isDisconnected));
    } finally {
      await format.release();
    }
    await resumeEnded;

    await waitForStore(page, 'monitoringSessions', (list) => list.length === 0);
    assert.deepEqual(await backend(page, 'get_all_sessions_with_logs'), []);
    assert.equal(await page.locator('[data-session-item]').count(), 0);
    const requests = device.requests;
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(device.requests, requests, 'the device is still polled');
  });

  test('a resume goes on when the view is left and shown again; it cannot be started twice', async () => {
    await pausedSession();
    // The resume's read of the device waits until the view was shown again.
    const read = await holdNextCall(context, 'read_register');
    try {
      await page.getByRole('button', { name: 'Resume', exact: true }).click();
      await page.getByRole('button', { name: 'Resuming...' }).waitFor();
      await read.reached;
      await page.getByRole('button', { name: 'Pellorin' }).click();
      await page.getByRole('heading', { name: 'Welcome to Pellorin' }).waitFor();
      await page.locator('[data-session-item]').first().click();
      const button = page.getByRole('button', { name: /^Resum/ });
      // Shown again before the device answered: still resuming, not offered again.
      await page.getByText('Disconnected', { exact: true }).waitFor();
      assert.equal(await button.innerText(), 'Resuming...');
      assert.equal(await button.isDisabled(), true);
    } finally {
      await read.release();
    }
    await page.getByText('Connected', { exact: true }).waitFor();
    await waitForStore(page, 'monitoringSessions', (list) => list.length === 1 && !list[0].isDisconnected);
    assert.equal((await backend(page, 'get_all_sessions_with_logs')).length, 1);
  });
});

describe('a file holding a paused session, opened while the removal of that session is on its way', () => {
  let page, context;
  before(async () => ({ page, context } = await openApp(browser, host)));
  after(() => context.close());

  const ways = [
    ['the resume removes the paused session', 'resumed', () => page.getByRole('button', { name: 'Resume', exact: true }).click()],
    ['the user deletes the paused session', 'deleted', async () => {
      await page.getByRole('button', { name: 'Close', exact: true }).click();
      await page.getByRole('dialog', { name: 'Delete Session' }).getByRole('button', { name: 'Delete Session' }).click();
    }],
  ];
  for (const [way, name, remove] of ways) {
    test(`${way}: the file's session stays, in the page, the back end and the file`, async () => {
      device.setDelay(0);
      const file = join(host.dir, `plant_${name}.json`);
      await writeWorkspace(page, file, 'Plant', 'sess_plant', { 1: 'Valve' });
      // A copy is opened next: on a slow page, auto-save writes the resumed
      // session into the open file before the Open reads it, and the file
      // then rightly brings that session back.
      const copy = join(host.dir, `plant_${name}_copy.json`);
      copyFileSync(file, copy);
      await openFile(page, file);
      await page.getByRole('region', { name: 'Workspace' }).getByText(`plant_${name}.json`, { exact: true }).waitFor();
      await page.evaluate(() => window.__pellorin.stores.workspaceLoaded());
      await page.locator('[data-session-item]').getByText('PAUSED').click();
      await page.getByText('Disconnected', { exact: true }).waitFor();

      const removal = await holdNextCall(context, 'remove_monitoring_session');
      try {
        await remove();
        await removal.reached;
        // The load either waits for the removal (and says so) or, as it did,
        // creates the file's session while the removal is held.
        const loadWaits = page.waitForEvent('console', { predicate: (m) => m.text().startsWith('Waiting for changes of an earlier workspace') });
        const loadWentOn = page.waitForResponse((response) => commandOf(response.request()) === 'create_inactive_session')
          .then(() => waitForStore(page, 'monitoringSessions', (list) => list.some((s) => s.session_id === 'sess_plant')));
        const loadSeen = Promise.race([loadWaits, loadWentOn].map((step) => step.catch(() => {})));
        await openFile(page, copy);
        await loadSeen;
      } finally {
        await removal.release();
      }
      await removal.answered;
      // The earlier session of that id may still show until its removal's
      // answer is taken: the back end tells when the file's session came.
      const backendIds = async () => (await backend(page, 'get_all_sessions_with_logs')).map((s) => s.session_id);
      await until(async () => (await backendIds()).includes('sess_plant'), { what: "the file's session in the back end" });
      await waitForStore(page, 'monitoringSessions', (list) => list.some((s) => s.session_id === 'sess_plant'));
      assert.deepEqual(await backendIds(), ['sess_plant']);
      await page.locator('[data-session-item]').getByText('PAUSED').waitFor();
      assert.deepEqual((await storeValue(page, 'monitoringSessions')).map((s) => [s.session_id, s.isDisconnected]), [['sess_plant', true]]);
      assert.deepEqual(await storeValue(page, 'sessionAddressLabels'), { sess_plant: { 1: 'Valve' } });

      // The next change is auto-saved with the file's session: the save that holds it.
      await page.evaluate(() => window.__pellorin.stores.addDevice({ id: 9, ip: '192.0.2.9', port: 502, name: 'Pump' }));
      const savedFile = () => JSON.parse(readFileSync(copy, 'utf8')).workspace;
      await until(() => savedFile().connections.some((c) => c.name === 'Pump'), { what: 'the change auto-saved' });
      const { sessions } = savedFile();
      assert.deepEqual(sessions.map((s) => [s.session_id, s.address_labels]), [['sess_plant', { 1: 'Valve' }]]);
    });
  }
});

describe('what a replaced or deleted session leaves behind', () => {
  let page, context;
  before(async () => ({ page, context } = await openApp(browser, host)));
  after(() => context.close());

  const showView = (view) => page.evaluate((v) => window.__pellorin.stores.currentView.set(v), view);
  const heldIds = async (name) => Object.keys(await storeValue(page, name));
  const workspaceAssignments = () => page.evaluate(() => window.__pellorin.stores.getCurrentWorkspaceState().logger_assignments);

  test('its chart points, charted registers and logger go; the logger card counts what it lists', async () => {
    device.setDelay(0);
    const first = await startSession(page, { count: 4 });
    await row(page, 1).getByTitle('Add to chart').click();
    await page.getByRole('button', { name: 'Show', exact: true }).click();
    await waitForStore(page, 'registerData', (map) => (map[`${first}_1`] ?? []).length >= 2);
    await backend(page, 'create_data_logger', { loggerId: 'plant', config: {
      enabled: true, format: 'Csv', delimiter: ',', include_timestamp: true, include_date: true, include_time: true,
      include_milliseconds: false, rotation: 'None', base_file_path: host.dir, filename: 'plant', buffer_size: 8192,
      auto_flush_interval: { secs: 5, nanos: 0 },
    } });
    await showView('device-selection');
    await showView('monitoring-live');
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Session Settings' });
    // The view lists the loggers again as it opens; until then the switch has none to assign.
    await dialog.getByRole('switch', { name: 'File Logging' }).waitFor();
    await dialog.getByText('No loggers available', { exact: false }).waitFor({ state: 'detached' });
    await dialog.getByRole('switch', { name: 'File Logging' }).click();
    await until(async () => (await dialog.getByRole('switch', { name: 'File Logging' }).getAttribute('aria-checked')) === 'true', { what: 'assigned' });
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: 'Disconnect', exact: true }).click();
    await page.getByRole('button', { name: 'Resume', exact: true }).click();
    const [{ session_id: second }] = await waitForStore(page, 'monitoringSessions', (list) => list.length === 1 && list[0].session_id !== first);
    await waitForStore(page, 'registerData', (map) => (map[`${second}_1`] ?? []).length >= 1);
    assert.deepEqual(await heldIds('registerData'), [`${second}_1`]);
    assert.deepEqual(await heldIds('chartData'), [`monitoring_${second}`]);
    assert.deepEqual(await heldIds('sessionTrackedAddresses'), [second]);
    assert.deepEqual(await workspaceAssignments(), { [second]: 'plant' });
    await showView('data-logger');
    await page.getByText('Assigned Sessions (1)').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Unassign' }).count(), 1);

    await page.locator('[data-session-item]').click();
    await page.getByRole('button', { name: 'Disconnect', exact: true }).click();
    await page.getByRole('button', { name: 'Close', exact: true }).click();
    await page.getByRole('dialog', { name: 'Delete Session' }).getByRole('button', { name: 'Delete Session' }).click();
    await waitForStore(page, 'monitoringSessions', (list) => list.length === 0);
    await showView('data-logger');
    await page.getByText('Assigned Sessions (0)').waitFor();
    await page.getByText('No sessions assigned').waitFor();
    assert.deepEqual(await heldIds('registerData'), []);
    assert.deepEqual(await heldIds('chartData'), []);
    assert.deepEqual(await heldIds('chartVisibilityState'), []);
    assert.deepEqual(await workspaceAssignments(), {});
  });
});
