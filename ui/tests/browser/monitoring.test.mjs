// The monitoring view as a user works with it: a live session of the fake
// device, its register table, chart marks, the traffic log and the dialogs.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { awaitable, launchBrowser, startHost } from './harness.mjs';
import { startFakeDevice } from './fakeDevice.mjs';
import {
  backendAnswered, holdNextRequest, openApp, openSessionPopout, startSession as startSessionOf, storeValue, until, untilSeriesDrawn, waitForStore,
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

const startSession = (page, options) => startSessionOf(page, device, options);

const row = (page, index) => page.locator(`[role=row][data-index="${index}"]`);
const messageDetails = (page) => page.getByRole('dialog', { name: 'Modbus Message Details' });
const cells = (page, index) => row(page, index).locator('[role=cell]');
const tracked = (page, id) =>
  page.evaluate((sid) => {
    let map;
    window.__pellorin.stores.sessionTrackedAddresses.subscribe((v) => (map = v))();
    return [...(map[sid] ?? [])].sort((a, b) => a - b);
  }, id);
const backend = (page, command, args) => page.evaluate(([c, a]) => window.__PELLORIN__.invoke(c, a), [command, args]);

// Waits for the text of a row's cell (0 address, 1 formatted, 2 value),
// looking at the row as a user does: scrolled into view.
async function cellText(page, index, cell, expected) {
  await until(async () => {
    await row(page, index).scrollIntoViewIfNeeded();
    return (await cells(page, index).nth(cell).innerText()).trim() === expected;
  }, { what: `row ${index} cell ${cell} = ${expected}` });
}

// From now on the page notes, per row, when it lit up and when its highlight
// ended (page time): on a slow page the 3 s highlight may be over before the
// test gets to look at the row.
const noteLitRows = (page) =>
  page.evaluate(() => {
    const lit = (window.__litRows = {});
    new MutationObserver((records) => {
      const now = performance.now();
      for (const { target: row } of records) {
        if (row.dataset.changed === 'true') lit[row.dataset.index] ??= { from: now };
        else if (lit[row.dataset.index]) lit[row.dataset.index].to ??= now;
      }
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['data-changed'] });
  });
const litRowsNoted = (page) => page.evaluate(() => window.__litRows);
// Notes whether row `index` was lit when its value first showed `text`.
const noteLitAsShown = (page, index, text) =>
  page.evaluate(
    ([index, text]) => {
      const row = document.querySelector(`[role=row][data-index="${index}"]`);
      window.__litAsShown = null;
      new MutationObserver((_, observer) => {
        if (row.querySelectorAll('[role=cell]')[2].textContent.trim() !== text) return;
        window.__litAsShown = row.dataset.changed;
        observer.disconnect();
      }).observe(row, { subtree: true, characterData: true, childList: true, attributes: true });
    },
    [index, text],
  );

describe('monitoring view', () => {
  let page, context, sessionId;
  // The page's alert is the host's message box; the test host records it.
  const alerted = async (text) =>
    (await host.get('/__test/calls')).some((c) => c.op === 'dialog.message' && JSON.stringify(c.args).includes(text));

  before(async () => {
    device.set('holding_registers', 100, Array.from({ length: 16 }, (_, i) => i + 1));
    ({ page, context } = await openApp(browser, host));
    sessionId = await startSession(page);
  });
  after(() => context.close());

  test('shows the session with its rows, values and figures', async () => {
    await page.getByRole('heading', { name: 'Boiler' }).waitFor();
    await page.getByText('Connected', { exact: true }).waitFor();
    await page.getByText('Holding Registers 40100-40115').waitFor();
    assert.equal(await page.locator('[role=row][data-index]').count(), 16);
    await cellText(page, 0, 0, '40100');
    await cellText(page, 3, 2, '4');
    await until(async () => Number(await page.getByTestId('reads').innerText()) >= 2, { what: 'reads counted' });
    await until(async () => /^\d+ms$/.test(await page.getByTestId('read-timing').innerText()), { what: 'read timing' });
    await until(async () => /^(\d+ms|Failed)$/.test(await page.getByTestId('latency').innerText()), { what: 'latency' });
  });

  test('a changed value is highlighted as it shows, and the highlight ends', async () => {
    await noteLitRows(page);
    await noteLitAsShown(page, 2, '777');
    device.set('holding_registers', 102, [777]);
    await cellText(page, 2, 2, '777');
    assert.equal(await page.evaluate(() => window.__litAsShown), 'true');
    await until(async () => 2 in (await litRowsNoted(page)), { what: 'highlight' });
    await until(async () => (await litRowsNoted(page))[2].to !== undefined, { what: 'highlight over' });
    // Only the changed row lit up, and it stayed lit through the later reads
    // of the same value: the highlight lasts 3 s (a slow page ends it later).
    const noted = await litRowsNoted(page);
    assert.deepEqual(Object.keys(noted), ['2']);
    assert.ok(noted[2].to - noted[2].from >= 2500, `lit for ${Math.round(noted[2].to - noted[2].from)} ms`);
  });

  // Register 40104 holds 65535, which the session shows as Int16, here and in the back end.
  const showRegister104AsInt16 = async () => {
    device.set('holding_registers', 104, [65535]);
    await cellText(page, 4, 2, '65535');
    await row(page, 4).getByRole('combobox').selectOption('Int16');
    await cellText(page, 4, 1, '-1');
    await until(async () => (await backend(page, 'get_register_processing_config', { jobId: sessionId, address: 104 }))?.format === 'Int16',
      { what: 'the format in the back end' });
  };

  test('a format choice shows the processed value and reaches the back end', async () => {
    await showRegister104AsInt16();
    // The last row cannot take a two-register format.
    const float = row(page, 15).locator('option[value="Float32"]');
    assert.equal(await float.innerText(), '32-bit Float (2) ⚠');
    assert.equal(await float.isDisabled(), true);
  });

  test('labels: typed, saved on Enter, blank removes; leaving a row saves it', async () => {
    await row(page, 0).getByTitle('Click to add label').click();
    await page.getByPlaceholder('Enter label').fill('Supply temp');
    await page.getByPlaceholder('Enter label').press('Enter');
    await row(page, 0).getByText('Supply temp').waitFor();
    await until(async () => (await backend(page, 'get_register_processing_config', { jobId: sessionId, address: 100 }))?.label === 'Supply temp',
      { what: 'label in the back end' });

    // Typing in one row and starting another saves the first, in the back end too.
    await row(page, 1).getByTitle('Click to add label').click();
    await page.getByPlaceholder('Enter label').fill('Return temp');
    await row(page, 0).getByTitle('Click to edit label').click();
    await until(async () => (await backend(page, 'get_register_processing_config', { jobId: sessionId, address: 101 }))?.label === 'Return temp',
      { what: 'left row saved' });
    await page.getByPlaceholder('Enter label').fill('   ');
    await page.getByPlaceholder('Enter label').press('Enter');
    await until(async () => (await backend(page, 'get_register_processing_config', { jobId: sessionId, address: 100 }))?.label === null,
      { what: 'label removed' });
    // Several refreshes later the labels are as typed.
    const reads = Number(await page.getByTestId('reads').innerText());
    await until(async () => Number(await page.getByTestId('reads').innerText()) >= reads + 3, { what: 'more reads' });
    assert.deepEqual((await storeValue(page, 'sessionAddressLabels'))[sessionId], { 1: 'Return temp' });
    await cellText(page, 0, 0, '40100');
  });

  test('scaling: an invalid factor sends nothing; a valid one shows scaled values', async () => {
    device.set('holding_registers', 105, [5]);
    await cellText(page, 5, 2, '5');
    await row(page, 5).getByTitle('Configure scaling and label').click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Configure Register 40105' }).waitFor();
    await dialog.getByLabel('Label (optional)').fill('Pressure');
    await dialog.getByLabel('Enable Linear Scaling').check();
    await dialog.getByLabel('Scale Factor').fill('');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.getByText('Scale factor must be a number').waitFor();
    assert.equal(await backend(page, 'get_register_processing_config', { jobId: sessionId, address: 105 }), null);

    await dialog.getByLabel('Scale Factor').fill('2');
    await dialog.getByLabel('Offset').fill('10');
    await dialog.getByLabel('Preset unit').selectOption('°C');
    await dialog.getByText('(value × 2) + 10 °C').waitFor();
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    await cellText(page, 5, 1, '20 °C');
    await row(page, 5).getByText('Pressure').waitFor();
    const config = await backend(page, 'get_register_processing_config', { jobId: sessionId, address: 105 });
    assert.deepEqual([config.label, config.scaling], ['Pressure', { enabled: true, scale_factor: 2, offset: 10, units: '°C' }]);
    // Text formats cannot be chosen while scaling is on.
    assert.equal(await row(page, 5).locator('option[value="Hex"]').innerText(), 'Hexadecimal (incompatible)');
  });

  test('a scaled register keeps its menu, settings and chart buttons apart, down to a 1024 px window', async () => {
    // Register 5 is scaled (the test before): its menu lists the longer "(incompatible)" entries.
    const shown = page.viewportSize();
    await page.setViewportSize({ width: 1024, height: 768 });
    try {
      await row(page, 5).scrollIntoViewIfNeeded();
      const settings = row(page, 5).getByTitle('Configure scaling and label');
      const [menu, gear, chart] = await Promise.all(
        [row(page, 5).locator('select'), settings, row(page, 5).getByTitle('Add to chart')].map((l) => l.boundingBox()),
      );
      assert.ok(menu.x + menu.width <= gear.x && gear.x + gear.width <= chart.x, JSON.stringify({ menu, gear, chart }));
      // The click lands on the settings button, not on what lies over it.
      await settings.click();
      const dialog = page.getByRole('dialog');
      await dialog.getByRole('heading', { name: 'Configure Register 40105' }).waitFor();
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.deepEqual(await tracked(page, sessionId), []);
    } finally {
      await page.setViewportSize(shown);
    }
  });

  test('charted registers get points with the times of their updates; the 13th is refused', async () => {
    // The times of the updates from now on, as the page received them.
    await page.evaluate(() => {
      window.__updateTimes = new Set();
      window.__pellorin.stores.monitoringSessions.subscribe((list) =>
        list.forEach((s) => window.__updateTimes.add(s.lastUpdateTimestamp)));
    });
    await row(page, 5).getByTitle('Add to chart').click();
    await row(page, 5).getByTitle('Remove from chart').waitFor();
    // Later points can only be live ones: the history came from the log before.
    const since = await page.evaluate(() => Date.now());
    await page.getByText('Live monitoring of 1 register', { exact: true }).waitFor();
    const jobId = `${sessionId}_105`;
    const points = await waitForStore(page, 'registerData', (map) => (map[jobId] ?? []).filter((p) => p.timestamp > since).length >= 2);
    const series = points[jobId];
    // Back-filled from the log, then live: scaled values, one point per update time.
    assert.ok(series.every((p) => p.address === 105));
    assert.equal(new Set(series.map((p) => p.timestamp)).size, series.length);
    assert.ok(series.some((p) => p.value === 20 && p.formatted_value === '20 °C'), JSON.stringify(series.slice(-3)));
    // Live points carry the time of the update their value came from.
    const updateTimes = await page.evaluate(() => [...window.__updateTimes]);
    const live = series.filter((p) => p.timestamp > since);
    assert.ok(live.length >= 1 && live.every((p) => updateTimes.includes(p.timestamp)), JSON.stringify(live));
    const chart = (await storeValue(page, 'chartData'))[`monitoring_${sessionId}`];
    assert.deepEqual(chart.map((s) => [s.job_id, s.label]), [[jobId, 'Pressure']]);

    for (let i = 6; i < 16; i++) await row(page, i).getByTitle('Add to chart').click();
    await row(page, 0).getByTitle('Add to chart').click();
    await page.getByText('Live monitoring of 12 registers').waitFor();
    await row(page, 1).getByTitle('Add to chart').click();
    await page.getByText('Maximum of 12 data series supported').first().waitFor();
    assert.equal(await row(page, 1).getByTitle('Add to chart').count(), 1);
    assert.equal((await storeValue(page, 'chartData'))[`monitoring_${sessionId}`].length, 12);
    assert.deepEqual(await tracked(page, sessionId), [0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]);
  });

  test('the chart panel draws the charted registers as their points arrive', async () => {
    await page.getByRole('button', { name: 'Show', exact: true }).click();
    await page.getByText('Monitored Register Values').waitFor();
    await untilSeriesDrawn(page, 'Pressure', 3, { timeout: 30000 });

    // The selector: one register less; the chart follows.
    await page.getByRole('button', { name: 'Edit Chart' }).click();
    const selector = page.getByRole('dialog', { name: 'Select Values for Chart' });
    await selector.getByRole('checkbox', { name: 'Register 40115' }).click();
    await selector.getByRole('button', { name: 'Create Chart (11)' }).click();
    await selector.waitFor({ state: 'detached' });
    await page.getByText('Live monitoring of 11 registers').waitFor();
    assert.equal((await storeValue(page, 'chartData'))[`monitoring_${sessionId}`].length, 11);

    await page.getByRole('button', { name: 'Hide Chart' }).click();
    await page.getByRole('button', { name: 'Show', exact: true }).waitFor();
    assert.equal(await page.getByText('Monitored Register Values').count(), 0);
  });

  // A CSS animation would keep the page's animation clock going every frame.
  test("runs no CSS animation while live: the log's Live marker dims every other second by the page's own steps", async () => {
    const marker = page.getByText('Live', { exact: true }).locator('span');
    const opacity = () => marker.evaluate((el) => getComputedStyle(el).opacity);
    await until(async () => (await opacity()) === '0.5', { what: 'the Live marker dimmed' });
    await until(async () => (await opacity()) === '1', { what: 'the Live marker bright again' });
    const animations = await page.evaluate(() => document.getAnimations().map((a) => a.animationName ?? a.constructor.name));
    assert.deepEqual(animations, []);
  });

  test('the log panel lists traffic, stops and starts recording, and opens the details', async () => {
    const log = page.getByTestId('communication-log');
    await log.getByText('[Tx]').first().waitFor();
    await log.getByText('[Rx]').first().waitFor();
    await page.getByText('Live', { exact: true }).waitFor();

    // The button flips before the page's call has reached the back end.
    const stoppedThere = backendAnswered(page, 'set_logging_enabled');
    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    await page.getByRole('button', { name: 'Start', exact: true }).waitFor();
    await stoppedThere;
    // The log keeps its newest 1000 entries: its newest entry, not its length, tells whether it grew.
    const newest = async () => JSON.stringify((await backend(page, 'get_modbus_logs', { sessionId })).at(-1) ?? null);
    await until(async () => (await newest()) !== 'null', { what: 'log' });
    const stopped = await newest();
    const reads = Number(await page.getByTestId('reads').innerText());
    await until(async () => Number(await page.getByTestId('reads').innerText()) >= reads + 3, { what: 'more reads' });
    assert.equal(await newest(), stopped);
    const startedThere = backendAnswered(page, 'set_logging_enabled');
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    await startedThere;
    await until(async () => (await newest()) !== stopped, { what: 'recording again' });

    const before = (await backend(page, 'get_modbus_logs', { sessionId })).length;
    await page.getByRole('button', { name: 'Clear', exact: true }).click();
    await until(async () => (await backend(page, 'get_modbus_logs', { sessionId })).length < before / 2, { what: 'cleared' });

    // A response: preview with labels and processed values, then raw data.
    await log.getByText('[Rx]').last().click();
    const details = messageDetails(page);
    await details.getByRole('button', { name: 'Preview' }).waitFor();
    await details.getByText('Session Data').waitFor();
    await details.getByText('Pressure').waitFor();
    await details.getByText('20 °C').waitFor();
    await details.getByRole('button', { name: 'Raw Data' }).click();
    await details.getByText('0x03 (Read Holding Registers)').waitFor();
    await details.getByText('Transaction ID:').waitFor();
    // A request: always raw, no switch.
    await details.getByRole('listbox', { name: 'Message log entries' }).getByText('TX (Sending)').first().click();
    await until(async () => (await details.getByRole('button', { name: 'Preview' }).count()) === 0, { what: 'no switch on Tx' });
    await details.getByText('Unit ID:').waitFor();
    await page.keyboard.press('Escape');
    await details.waitFor({ state: 'detached' });
  });

  test("an older response's preview shows its own values, with the registers' settings of now", async () => {
    // Register 105 is scaled (× 2 + 10 °C) by the test above; 106 is shown as hexadecimal.
    device.set('holding_registers', 105, [7, 1000]);
    await row(page, 6).getByRole('combobox').selectOption('Hex');
    await cellText(page, 6, 1, '0x03E8');
    await cellText(page, 5, 1, '24 °C');
    const carries = (a, b) => async () =>
      (await backend(page, 'get_modbus_logs', { sessionId })).some((e) => e.direction === 'Rx' && e.session_data?.values[5] === a && e.session_data.values[6] === b);
    await until(carries(7, 1000), { what: 'a response with 7 and 1000' });
    device.set('holding_registers', 105, [9, 2000]);
    await cellText(page, 6, 1, '0x07D0');
    await cellText(page, 5, 1, '28 °C');
    await until(carries(9, 2000), { what: 'a response with 9 and 2000' });
    // Stopped, the log keeps the older response: a running one drops it
    // 1000 entries later, which a slow page may take longer to list.
    const stoppedThere = backendAnswered(page, 'set_logging_enabled');
    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    await stoppedThere;
    const logged = await backend(page, 'get_modbus_logs', { sessionId });
    try {
      assert.ok(await carries(7, 1000)(), 'the response with 7 and 1000 is still in the log');
      await page.getByTestId('communication-log').getByText('[Rx]').last().click();
      const details = messageDetails(page);
      // The list shows the log as the page last loaded it: the stopped log comes with a reload.
      const entries = details.getByRole('listbox', { name: 'Message log entries' }).getByRole('button');
      await until(async () => (await entries.count()) === logged.length, { what: `the ${logged.length} entries of the stopped log listed`, timeout: 60000 });
      await entries.filter({ hasText: 'RX (Receiving)' }).filter({ has: page.getByText('1000', { exact: true }) }).last().click();
      await details.getByText('Session Data').waitFor();
      await until(async () => (await details.getByTitle('Raw: 1000', { exact: true }).innerText()) === '0x03E8', { what: 'the entry\'s 1000 in hexadecimal' });
      await until(async () => (await details.getByTitle('Raw: 7', { exact: true }).innerText()) === '24 °C', { what: 'the entry\'s 7 scaled' });
      await details.getByText('Pressure').waitFor();
      // Some time later, with the live values still changing (in the session:
      // the table behind the dialog is not drawn anew), the entry's values stay.
      device.set('holding_registers', 106, [3000]);
      await waitForStore(page, 'monitoringSessions', (list) => list.find((s) => s.session_id === sessionId).values[6] === 3000);
      assert.equal(await details.getByTitle('Raw: 1000', { exact: true }).innerText(), '0x03E8');
      await page.keyboard.press('Escape');
      await details.waitFor({ state: 'detached' });
    } finally {
      await page.getByRole('button', { name: 'Start', exact: true }).click();
      await page.getByRole('button', { name: 'Stop', exact: true }).waitFor();
    }
  });

  test('a failing poll shows its error in the banner and the log', async () => {
    device.setSilent(true);
    try {
      await until(async () => (await backend(page, 'get_modbus_logs', { sessionId })).some((e) => e.direction === 'Error'),
        { what: 'an error recorded', timeout: 30000 });
      // The panel follows its end: the rows clicked in the cases before never made it stop.
      await page.getByTestId('communication-log').getByText('[Error]').first().waitFor({ timeout: 30000 });
      await page.getByRole('alert').filter({ hasText: 'Error: ' }).waitFor();
    } finally {
      device.setSilent(false);
    }
    await until(async () => (await page.getByRole('alert').filter({ hasText: 'Error: ' }).count()) === 0, { what: 'banner gone', timeout: 30000 });
  });

  test('settings: checks refuse bad values; a new count shows at once', async () => {
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Session Settings' });
    await dialog.getByLabel('Poll Rate (ms)').fill('60001');
    await dialog.getByRole('button', { name: 'Save Changes' }).click();
    await until(() => alerted('Interval must be a number between 100 and 60000 ms'), { what: 'interval alert' });
    await dialog.getByLabel('Poll Rate (ms)').fill('200');
    await dialog.getByLabel('Documentation Offset').fill('');
    await dialog.getByLabel('Register Count').fill('20');
    await dialog.getByRole('button', { name: 'Save Changes' }).click();
    await dialog.waitFor({ state: 'detached' });
    await until(async () => (await page.locator('[role=row][data-index]').count()) === 20, { what: '20 rows' });
  });

  test('file logging: no logger opens the notice; one logger is assigned directly', async () => {
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Session Settings' });
    await dialog.getByText('No loggers available. Create one in the Data Logger Manager.').waitFor();
    await dialog.getByRole('switch', { name: 'File Logging' }).click();
    const notice = page.getByRole('dialog', { name: 'No Loggers Available' });
    await notice.getByText('Please create a logger first before enabling file logging.').waitFor();
    await notice.getByRole('button', { name: 'Cancel' }).click();
    await notice.waitFor({ state: 'detached' });
    assert.equal(await dialog.getByRole('switch', { name: 'File Logging' }).getAttribute('aria-checked'), 'false');
    await dialog.getByRole('button', { name: 'Cancel' }).click();

    await backend(page, 'create_data_logger', { loggerId: 'plant', config: loggerConfig(host.dir) });
    await page.evaluate(() => window.__pellorin.stores.currentView.set('device-selection'));
    await page.evaluate(() => window.__pellorin.stores.currentView.set('monitoring-live'));
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    // The view lists the loggers again as it opens; until then the switch has none to assign.
    await dialog.getByRole('switch', { name: 'File Logging' }).waitFor();
    await dialog.getByText('No loggers available', { exact: false }).waitFor({ state: 'detached' });
    await dialog.getByRole('switch', { name: 'File Logging' }).click();
    await until(async () => (await dialog.getByRole('switch', { name: 'File Logging' }).getAttribute('aria-checked')) === 'true', { what: 'assigned' });
    assert.equal(await dialog.getByLabel('Logger').count(), 0);
    await dialog.getByRole('switch', { name: 'File Logging' }).click();
    await until(async () => (await dialog.getByRole('switch', { name: 'File Logging' }).getAttribute('aria-checked')) === 'false', { what: 'unassigned' });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  test('another session of the same registers shares neither formats nor the recording switch', async () => {
    // Its own start, which the cases before leave the same.
    await showRegister104AsInt16();
    const other = await page.evaluate((r) => window.__pellorin.backendApi.startMonitoring(r), {
      ip: '127.0.0.1', port: device.port, device_id: 1, reg_type: 'holding_registers',
      start_address: 100, count: 8, interval_ms: 200, address_offset: 0,
    });
    await page.getByText('Holding Registers 40100-40107').waitFor();
    await cellText(page, 4, 2, '65535');
    await cellText(page, 4, 1, '65535');
    assert.equal(await row(page, 4).getByRole('combobox').inputValue(), 'UInt16');
    assert.equal(await row(page, 0).getByText('Supply temp').count(), 0);

    // Recording is switched per session: stopping this one leaves the first recording.
    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    await page.getByRole('button', { name: 'Start', exact: true }).waitFor();

    await page.evaluate((id) => window.__pellorin.stores.selectMonitoringSession(id), sessionId);
    await cellText(page, 4, 1, '-1');
    await page.getByRole('button', { name: 'Stop', exact: true }).waitFor();
    await page.evaluate((id) => window.__pellorin.stores.selectMonitoringSession(id), other.session_id);
    await page.getByRole('button', { name: 'Start', exact: true }).waitFor();
    await page.evaluate((id) => window.__pellorin.stores.selectMonitoringSession(id), sessionId);
    await page.evaluate((id) => window.__pellorin.stores.removeMonitoringSession(id), other.session_id);
    await until(async () => (await storeValue(page, 'monitoringSessions')).length === 1, { what: 'one session left' });
  });

  test('disconnect pauses; resume moves labels and charted registers to a new session', async () => {
    await page.getByRole('button', { name: 'Disconnect', exact: true }).click();
    await page.getByText('Disconnected', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Start', exact: true }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Settings', exact: true }).isDisabled(), true);
    assert.equal(await row(page, 0).getByRole('combobox').isDisabled(), true);

    await page.getByRole('button', { name: 'Resume', exact: true }).click();
    await page.getByText('Connected', { exact: true }).waitFor();
    // The resume ends with the old session removed.
    await waitForStore(page, 'monitoringSessions', (list) => list.length === 1 && list[0].session_id !== sessionId);
    const newId = await storeValue(page, 'currentMonitoringSessionId');
    assert.notEqual(newId, sessionId);
    assert.deepEqual((await storeValue(page, 'sessionAddressLabels'))[newId], { 1: 'Return temp', 5: 'Pressure' });
    assert.equal((await storeValue(page, 'chartData'))[`monitoring_${newId}`].length, 11);
    assert.deepEqual((await storeValue(page, 'monitoringSessions')).map((s) => s.session_id), [newId]);
    await row(page, 1).getByText('Return temp').waitFor();
    await page.getByRole('button', { name: 'Stop', exact: true }).waitFor();
    sessionId = newId;
  });

  test('a paused session is closed after confirmation', async () => {
    await page.getByRole('button', { name: 'Disconnect', exact: true }).click();
    await page.getByRole('button', { name: 'Close', exact: true }).click();
    const confirm = page.getByRole('dialog', { name: 'Delete Session' });
    await confirm.getByText('All session data and logs will be permanently removed. This action cannot be undone.').waitFor();
    await confirm.getByRole('button', { name: 'Delete Session' }).click();
    await waitForStore(page, 'monitoringSessions', (list) => list.length === 0);
    assert.equal(await storeValue(page, 'currentView'), 'device-selection');
    assert.deepEqual(await backend(page, 'get_all_sessions_with_logs'), []);
  });
});


describe('the traffic log panel', () => {
  let barsBrowser, page, sessionId;
  before(async () => {
    device.set('holding_registers', 100, Array.from({ length: 16 }, (_, i) => i + 1));
    barsBrowser = await launchBrowser({ scrollBars: true });
    ({ page } = await openApp(barsBrowser, host));
    // A slow poll: the log stays far from its 1000 entries while a case runs.
    sessionId = await startSession(page, { interval: 500 });
  });
  after(() => barsBrowser.close());

  const log = () => page.getByTestId('communication-log');
  const logRows = () => log().getByTitle('Click to view details');
  const clearButton = () => page.locator('section').filter({ has: log() }).getByRole('button', { name: 'Clear', exact: true });
  // Whether a row holding `text` lies in the part of the list in view.
  const inView = (text) =>
    log().evaluate((list, t) => {
      const view = list.getBoundingClientRect();
      return [...list.querySelectorAll('[title="Click to view details"]')].some((row) => {
        const box = row.getBoundingClientRect();
        return row.textContent.includes(t) && box.bottom > view.top && box.top < view.bottom;
      });
    }, text);
  const listHeight = () => log().evaluate((list) => list.scrollHeight);
  const atEnd = () => log().evaluate((list) => list.scrollHeight - list.scrollTop - list.clientHeight <= 5);
  // Whether the list keeps a space above its rows for rows dropped during a scroll (see keepView in the panel).
  const spaceKept = () => log().evaluate((list) => parseFloat(list.querySelector(':scope > div[aria-hidden]')?.style.height) > 0);
  // A point of the scroll bar that the list itself takes (a button floats
  // over the page's corner), searched from `from` to `to` px below the list's
  // top; negative ones count from its bottom. Null if there is none.
  const freeBarPoint = (from, to) =>
    log().evaluate((list, [from, to]) => {
      const box = list.getBoundingClientRect();
      const at = (offset) => (offset < 0 ? box.bottom : box.top) + offset;
      const x = box.right - 4;
      const step = at(to) > at(from) ? 4 : -4;
      for (let y = at(from); step > 0 ? y <= at(to) : y >= at(to); y += step) {
        if (document.elementFromPoint(x, y) === list) return { x, y };
      }
      return null;
    }, [from, to]);
  async function barPoint(from, to) {
    const point = await freeBarPoint(from, to);
    assert.ok(point, `no point of the scroll bar from ${from} to ${to} px is the list's`);
    return point;
  }

  const details = () => messageDetails(page);
  const closeDetails = async () => {
    await page.keyboard.press('Escape');
    await details().waitFor({ state: 'detached' });
  };

  // A script brings the first row drawn, above the rows in view, into view,
  // until the list has seen a scroll event away from its end: a reload may
  // take it back to its end before that.
  const scriptScrollsUp = () =>
    until(() => log().evaluate((list) => new Promise((resolve) => {
      const first = list.querySelector('[title="Click to view details"]');
      list.addEventListener('scroll', () => resolve(list.scrollHeight - list.scrollTop - list.clientHeight > 5), { once: true });
      setTimeout(() => resolve(false), 1000); // no scroll event: the list went back within the frame
      first.scrollIntoView();
    })), { what: 'the list scrolled up by a script' });

  // The wheel turned down to the list's end as WebKitGTK scrolls it: the
  // turn, then a smooth scroll over frames towards the end as it was at the
  // turn. Half-way it crawls on, a pixel a frame (to and fro once it has
  // crawled half the rest), until a reload of the log has been taken
  // (entries added, or the oldest dropped), then goes on to that end. The
  // page setting the offset meanwhile stops the scroll where it is, as there.
  // `onTheWay` runs while the scroll is under way.
  async function smoothWheelToEnd(onTheWay) {
    await log().evaluate((list) => {
      const offset = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop');
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      list.dispatchEvent(new WheelEvent('wheel', { deltaY: 100000, bubbles: true }));
      const from = list.scrollTop;
      const to = list.scrollHeight - list.clientHeight;
      const scroll = (window.smoothScroll = { stopped: false, crawling: true });
      Object.defineProperty(list, 'scrollTop', {
        configurable: true,
        get() { return offset.get.call(this); },
        set(top) { scroll.stopped = true; offset.set.call(this, top); },
      });
      const moveTo = (step) => offset.set.call(list, from + ((to - from) * step) / 20);
      scroll.done = (async () => {
        for (let step = 1; step <= 10 && !scroll.stopped; step++) {
          moveTo(step);
          await frame();
        }
        const halfWay = offset.get.call(list);
        const room = Math.floor((to - halfWay) / 2);
        for (let frames = 1; scroll.crawling && !scroll.stopped; frames++) {
          offset.set.call(list, halfWay + (frames <= room ? frames : room - (frames % 2)));
          await frame();
        }
        for (let step = 15; step <= 20 && !scroll.stopped; step++) {
          moveTo(step);
          await frame();
        }
        delete list.scrollTop;
      })();
    });
    await onTheWay?.();
    const reloads = countReloads();
    try {
      await until(() => reloads.taken() >= 1, { what: 'a reload taken while the list scrolls', timeout: 30000 });
    } finally {
      reloads.stop();
    }
    await page.evaluate(() => {
      window.smoothScroll.crawling = false;
      return window.smoothScroll.done;
    });
  }
  // The wheel turned up over the list, until the list has left its end.
  const wheelUp = async () => {
    await log().hover();
    await page.mouse.wheel(0, -400);
    await until(async () => !(await atEnd()), { what: 'the list scrolled up' });
  };
  // The wheel turned up, then (once the scroll up has come, and `upThen` is
  // done) down short of the end, and twenty more rows listed since.
  const downShortOfEnd = async ({ upThen } = {}) => {
    await wheelUp();
    await until(() => log().evaluate((list) => list.scrollHeight - list.scrollTop - list.clientHeight >= 350),
      { what: 'the scroll up come' });
    await upThen?.();
    await page.mouse.wheel(0, 300);
    const height = await listHeight();
    await until(async () => (await listHeight()) >= height + 500, { what: 'twenty more rows listed', timeout: 30000 });
    assert.equal(await atEnd(), false, 'the wheel took the list to its end');
  };

  // The user's scrolls up leave the end; anything else that moves the list
  // (here a script bringing a row into view) does not.
  const cases = [
    {
      what: 'a click on a row and Escape, then a script bringing a row above into view',
      follows: true,
      async act() {
        await logRows().last().click();
        await details().waitFor();
        await closeDetails();
        await scriptScrollsUp();
      },
    },
    {
      what: 'Shift+Tab onto a row in view, then a script bringing a row above into view',
      follows: true,
      async act() {
        await logRows().last().focus();
        await page.keyboard.press('Shift+Tab');
        await scriptScrollsUp();
      },
    },
    {
      what: 'the wheel turned up over it',
      follows: false,
      async act() {
        await log().hover();
        await page.mouse.wheel(0, -400);
      },
    },
    {
      what: 'the wheel turned up over it, its first frame leaving the list a few pixels above its end',
      follows: false,
      // As a smooth scroll starts in WebKitGTK: the turn, then a frame that moves the list a little.
      // From its very end, once the list has seen the scroll there; again
      // if an entry came in between.
      async act() {
        await until(() => log().evaluate((list) => new Promise((resolve) => {
          list.scrollTop = list.scrollHeight;
          requestAnimationFrame(() => {
            if (list.scrollHeight - list.scrollTop - list.clientHeight > 1) return resolve(false);
            list.dispatchEvent(new WheelEvent('wheel', { deltaY: -100, bubbles: true }));
            list.scrollTop -= 2;
            resolve(true);
          });
        })), { what: 'the wheel turned up at the very end' });
      },
    },
    {
      what: 'the wheel turned up over it and back down to its end',
      follows: true,
      async act() {
        await log().hover();
        await page.mouse.wheel(0, -400);
        await until(async () => !(await atEnd()), { what: 'the list scrolled up' });
        await page.mouse.wheel(0, 100000);
        await until(atEnd, { what: 'the list back at its end' });
      },
    },
    {
      what: 'the wheel turned up, then down to its end in a smooth scroll that new entries come in the middle of',
      follows: true,
      async act() {
        await wheelUp();
        await smoothWheelToEnd();
      },
    },
    {
      what: 'the scroll bar dragged up with Shift pressed, its scroll events arriving after the release',
      follows: false,
      async act() {
        await log().scrollIntoViewIfNeeded();
        // The list hears of the drag only after the release, as on a page
        // too slow to draw a frame between them: its scroll events are held
        // until the release, and told at the first frame after it, where
        // such a page tells them (not whenever the test gets to it). Again
        // if an entry arrived after the last move and took the list back to
        // its end.
        await until(async () => {
          // At the end the thumb lies at the bottom of the bar.
          await until(atEnd, { what: 'the list at its end' });
          const thumb = await freeBarPoint(-12, -60);
          if (!thumb) return false;
          const { x, y } = thumb;
          await log().evaluate((list) => {
            const held = (event) => event.target === list && event.stopImmediatePropagation();
            window.addEventListener('scroll', held, true);
            // Answers whether the list was dragged up, once it has been told.
            window.dragTold = new Promise((resolve) => {
              // Before the page's own handler of the release.
              window.addEventListener('pointerup', () => {
                window.removeEventListener('scroll', held, true);
                requestAnimationFrame(() => {
                  const draggedUp = list.scrollHeight - list.scrollTop - list.clientHeight > 5;
                  list.dispatchEvent(new Event('scroll'));
                  resolve(draggedUp);
                });
              }, { capture: true, once: true });
            });
          });
          await page.mouse.move(x, y);
          await page.mouse.down();
          await page.keyboard.press('Shift');
          for (let step = 1; step <= 6; step++) await page.mouse.move(x, y - step * 20);
          await page.mouse.up();
          return page.evaluate(() => window.dragTold);
        }, { what: 'the list dragged up' });
      },
    },
    {
      what: 'a click on the scroll bar above its thumb',
      follows: false,
      async act() {
        await log().scrollIntoViewIfNeeded();
        await until(atEnd, { what: 'the list at its end' });
        const { x, y } = await barPoint(20, 60);
        // Pressed and released at once: the list pages up after the release.
        await page.mouse.click(x, y);
      },
    },
    {
      what: 'a click on the scroll bar\'s thumb, then a script bringing a row above into view',
      follows: true,
      async act() {
        await log().scrollIntoViewIfNeeded();
        await until(atEnd, { what: 'the list at its end' });
        // At the end the thumb lies at the bottom of the bar.
        const { x, y } = await barPoint(-12, -60);
        await page.mouse.click(x, y);
        // The click moved nothing: the list follows the next entries.
        const height = await listHeight();
        await until(async () => (await listHeight()) > height && (await atEnd()), { what: 'the list following a new entry' });
        await scriptScrollsUp();
      },
    },
    {
      what: 'a right press on the scroll bar whose release never came, then a script bringing a row above into view',
      follows: true,
      async act() {
        await log().scrollIntoViewIfNeeded();
        const { x, y } = await barPoint(-12, -60);
        await page.mouse.move(x, y);
        await page.mouse.down({ button: 'right' });
        await page.keyboard.press('Escape');
        await scriptScrollsUp();
        await page.mouse.up({ button: 'right' });
      },
    },
    {
      what: 'Page Up on a row',
      follows: false,
      async act() {
        await logRows().last().focus();
        await page.keyboard.press('PageUp');
      },
    },
    {
      what: 'Shift+Space on a row',
      follows: false,
      async act() {
        await logRows().last().focus();
        await page.keyboard.press('Shift+Space');
      },
    },
    {
      what: 'Tab from "Clear" onto the first row drawn, above the rows in view',
      follows: false,
      async act() {
        await clearButton().focus();
        await page.keyboard.press('Tab');
      },
      // The row keeps the focus: Enter opens its details.
      async then() {
        await page.keyboard.press('Enter');
        await details().waitFor();
        await closeDetails();
      },
    },
    {
      what: 'Tab from "Clear" onto the first row drawn, above the rows in view, in an engine that brings it into view only after the scroll event of a move before',
      follows: false,
      // As WebKitGTK does: the row focused where it is, the scroll event of
      // a follow made just before (the list still at its end), then the row
      // brought into view.
      async act() {
        await clearButton().focus();
        await log().evaluate((list) => {
          const row = list.querySelector('[title="Click to view details"]');
          list.scrollTop = list.scrollHeight;
          row.focus({ preventScroll: true });
          list.dispatchEvent(new Event('scroll'));
          row.scrollIntoView({ block: 'center' });
        });
      },
    },
    {
      what: 'the wheel turned down at its end, then, twenty rows later, Tab from "Clear" onto the first row drawn, above the rows in view',
      follows: false,
      async act() {
        await log().scrollIntoViewIfNeeded();
        await until(atEnd, { what: 'the list at its end' });
        // A turn down where the list can go no further.
        await log().hover();
        await page.mouse.wheel(0, 400);
        const height = await listHeight();
        await until(async () => (await listHeight()) >= height + 500 && (await atEnd()), { what: 'the list following twenty more rows', timeout: 30000 });
        await clearButton().focus();
        await page.keyboard.press('Tab');
      },
    },
    {
      what: 'the wheel turned up, then down short of its end, then, twenty rows later, a script focusing the last row drawn, below the rows in view',
      follows: false,
      async act() {
        await downShortOfEnd();
        await logRows().last().focus();
      },
    },
    {
      what: 'the wheel turned up, then down short of its end, then, twenty rows later, a script focusing the last row drawn when nothing had the focus',
      follows: false,
      async act() {
        await downShortOfEnd();
        await page.evaluate(() => document.activeElement?.blur());
        await logRows().last().focus();
      },
    },
    {
      what: 'the wheel turned up, the last row drawn focused where it is, then down short of its end, then, twenty rows later, a script blurring that row and focusing it again',
      follows: false,
      async act() {
        await downShortOfEnd({
          upThen: () => log().evaluate((list) => [...list.querySelectorAll('[title="Click to view details"]')].at(-1).focus({ preventScroll: true })),
        });
        await page.evaluate(() => {
          const row = document.activeElement;
          row.blur();
          row.focus();
        });
      },
    },
    {
      what: 'a press on the heading whose release never came, the wheel turned up, then down short of its end, then, twenty rows later, a script moving the focus from "Clear" onto the last row drawn',
      follows: false,
      async act() {
        await page.getByRole('heading', { name: 'Communication Log' }).hover();
        await page.mouse.down();
        await downShortOfEnd();
        await clearButton().focus();
        await logRows().last().focus();
        await page.mouse.up();
      },
    },
    {
      what: 'the wheel turned up, a row in view focused, then a smooth scroll down to its end during which the window comes back to the front and hands the row the focus again',
      follows: true,
      async act() {
        await wheelUp();
        await log().evaluate((list) => {
          const view = list.getBoundingClientRect();
          const row = [...list.querySelectorAll('[title="Click to view details"]')].find((r) => r.getBoundingClientRect().top >= view.top);
          row.focus({ preventScroll: true });
        });
        await smoothWheelToEnd(() => page.evaluate(() => {
          // As when the window goes to the background and comes back to the
          // front: the row stays the focused element, and gets the focus
          // back from no element.
          const row = document.activeElement;
          for (const [type, bubbles] of [['blur', false], ['focusout', true], ['focus', false], ['focusin', true]]) {
            row.dispatchEvent(new FocusEvent(type, { bubbles, relatedTarget: null }));
          }
        }));
      },
    },
    {
      what: 'Tab from "Clear" onto the first row drawn, the mouse still pressed on the heading',
      follows: false,
      // As when the press's release landed in another window.
      async act() {
        await page.getByRole('heading', { name: 'Communication Log' }).hover();
        await page.mouse.down();
        await clearButton().focus();
        await page.keyboard.press('Tab');
        await page.mouse.up();
      },
    },
  ];

  cases.forEach(({ what, follows, act, then }, i) => {
    test(`${follows ? 'keeps following' : 'stays where the user put it'} after ${what}`, async () => {
      // A log of some screens, emptied first: a full one no longer grows.
      await clearButton().click();
      await until(async () => (await backend(page, 'get_modbus_logs', { sessionId })).length < 60, { what: 'the log emptied' });
      await until(async () => (await backend(page, 'get_modbus_logs', { sessionId })).length >= 60, { what: 'a log of some screens', timeout: 60000 });
      // Following from its end: Auto-scroll switched off and on brings it there.
      await page.getByRole('button', { name: 'Auto-scroll', exact: true }).click();
      await page.getByRole('button', { name: 'Manual', exact: true }).click();
      await act();
      // From now on every response ends with this case's own value.
      const value = 0xab01 + i;
      device.set('holding_registers', 115, [value]);
      const text = value.toString(16).toUpperCase().replace(/^(..)/, '$1 ');
      if (follows) {
        await until(() => inView(text), { what: `a response with ${text} in view`, timeout: 30000 });
        return;
      }
      const carries = async () => (await backend(page, 'get_modbus_logs', { sessionId })).some((e) => e.hex_string.endsWith(text));
      await until(carries, { what: `a response with ${text} recorded` });
      // Twenty more rows listed, most of them newer than the value.
      const height = await listHeight();
      await until(async () => (await listHeight()) >= height + 500, { what: 'twenty more rows listed', timeout: 30000 });
      assert.equal(await inView(text), false, 'the list followed the new entries');
      await then?.();
    });
  });

  // A full log, following its end: a thousand entries restored into the
  // running session, whose next entries push the oldest out. Each fill's
  // entries start with a byte of their own.
  let fills = 0;
  async function fullLog() {
    const byte = (n) => n.toString(16).toUpperCase().padStart(2, '0');
    const mark = byte(0xe0 + fills++);
    const savedLogs = Array.from({ length: 1000 }, (_, i) => ({
      timestamp: Date.now() - 1000000 + i * 1000, direction: i % 2 ? 'Rx' : 'Tx',
      hex_string: `${mark} ${byte(i >> 8)} ${byte(i & 255)}`, function_code: 3, device_id: 1, error: null,
    }));
    await backend(page, 'restore_session_logs', { sessionId, savedLogs });
    // Listed once the list starts with them.
    await until(() => log().evaluate((list, m) => new Promise((resolve) => {
      list.scrollTop = 0;
      requestAnimationFrame(() => resolve(list.querySelector('[title="Click to view details"]')?.textContent.includes(`] ${m} `)));
    }), mark), { what: 'the full log listed', timeout: 60000 });
    await page.getByRole('button', { name: 'Auto-scroll', exact: true }).click();
    await page.getByRole('button', { name: 'Manual', exact: true }).click();
  }
  // The row at the top of the view, by its text, and where it lies, once a
  // frame has been drawn.
  const rowAtTop = () =>
    log().evaluate((list) => new Promise((resolve) => requestAnimationFrame(() => {
      const view = list.getBoundingClientRect();
      const row = [...list.querySelectorAll('[title="Click to view details"]')].find((r) => r.getBoundingClientRect().bottom > view.top + 1);
      resolve({ text: row.textContent, y: Math.round(row.getBoundingClientRect().top - view.top) });
    })));
  // The row at the top once the list has come to rest.
  const restingTop = async () => {
    let top = await rowAtTop();
    for (let next = await rowAtTop(); next.y !== top.y || next.text !== top.text; next = await rowAtTop()) top = next;
    return top;
  };
  // Counts the page's reloads of the log from now on: the page asks again
  // only once it has taken the answer before.
  function countReloads() {
    let asked = 0;
    const count = (request) => {
      const call = request.url().includes('/__pellorin/call') && request.postDataJSON();
      if (call?.op === 'invoke' && call.args.command === 'get_modbus_log_tail') asked += 1;
    };
    page.on('request', count);
    return { taken: () => Math.max(0, asked - 1), stop: () => page.off('request', count) };
  }

  test('keeps the rows in view where they are while a full log drops its oldest entries', async () => {
    await fullLog();
    await log().hover();
    await page.mouse.wheel(0, -2000);
    await until(async () => !(await atEnd()), { what: 'the list scrolled up' });
    // Once the wheel's scroll has come to rest, and two reloads taken since
    // (a reload during the scroll keeps the view once it has come to rest).
    await restingTop();
    const reloads = countReloads();
    let top;
    try {
      await until(() => reloads.taken() >= 2, { what: 'two reloads taken', timeout: 60000 });
      top = await restingTop();
      await until(() => reloads.taken() >= 5, { what: 'three more reloads taken', timeout: 60000 });
    } finally {
      reloads.stop();
    }
    const now = await rowAtTop();
    assert.equal(now.text, top.text, 'another row at the top of the view');
    assert.ok(Math.abs(now.y - top.y) <= 1, `the row moved from ${top.y} to ${now.y} px`);
  });

  // The space kept above the rows for those dropped during a scroll (see
  // keepView in the panel) holds nothing; once the wheel takes the list up
  // into it, rows fill the view at once.
  test('shows rows, not blank space, once the wheel takes the list to its top while a full log drops its oldest entries', async () => {
    await fullLog();
    await log().hover();
    await page.mouse.wheel(0, -3000);
    await until(async () => !(await atEnd()), { what: 'the list scrolled up' });
    // Small wheel turns keep the scroll under way until a reload has dropped rows during it.
    await until(async () => {
      await page.mouse.wheel(0, -1);
      return spaceKept();
    }, { what: 'rows dropped during the scroll', timeout: 60000 });
    // Again if the rows taking the space's place stopped the scroll short of the top.
    await until(async () => {
      await page.mouse.wheel(0, -100000);
      return log().evaluate((list) => list.scrollTop === 0);
    }, { what: 'the list at its top' });
    for (let frame = 0; frame < 5; frame++) {
      const top = await rowAtTop();
      assert.ok(top.y <= 1, `${top.y} px of blank space above the first row in view`);
    }
  });

  // The scroll bar's thumb dragged up from the end of a full log and held
  // still: setting the offset under it would stop the drag (as it stops a
  // smooth scroll), so the space kept for dropped rows stays until the thumb
  // is let go, however long it is held.
  test('sets no offset under a scroll-bar thumb held still while a full log drops its oldest entries', async () => {
    await fullLog();
    await log().scrollIntoViewIfNeeded();
    // At the end the thumb lies at the bottom of the bar.
    const { x, y } = await barPoint(-12, -60);
    await page.mouse.move(x, y);
    await page.mouse.down();
    try {
      let step = 0;
      await until(async () => {
        await page.mouse.move(x, y - 10 * ++step);
        return !(await atEnd());
      }, { what: 'the list dragged up' });
      await until(spaceKept, { what: 'rows dropped while the thumb is held', timeout: 60000 });
      await log().evaluate((list) => {
        const offset = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop');
        window.offsetsSet = [];
        Object.defineProperty(list, 'scrollTop', {
          configurable: true,
          get() { return offset.get.call(this); },
          set(top) { window.offsetsSet.push(top); offset.set.call(this, top); },
        });
      });
      // At least three seconds of the page's own time: reloads come a second or more apart.
      const reloads = countReloads();
      try {
        await until(() => reloads.taken() >= 3, { what: 'three reloads taken', timeout: 60000 });
      } finally {
        reloads.stop();
      }
      assert.deepEqual(await page.evaluate(() => window.offsetsSet), [], 'offsets set under the held thumb');
      assert.ok(await spaceKept(), 'the space kept for the dropped rows was given up under the held thumb');
    } finally {
      await log().evaluate((list) => delete list.scrollTop);
      await page.mouse.up();
    }
  });

  test('follows again once wheeled down to its end in a smooth scroll that the oldest entries drop off in the middle of', async () => {
    await fullLog();
    await wheelUp();
    await smoothWheelToEnd();
    const last = async () => (await logRows().last().innerText()).trim();
    const now = await last();
    await until(async () => (await atEnd()) && (await last()) !== now, { what: 'the list following a newer entry', timeout: 30000 });
  });

  // Another page brought to the front: the window loses the focus, and
  // the row keeps it. Answers the step that brings the page back.
  async function anotherWindowInFront() {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false });
    const other = await page.context().newPage();
    await other.bringToFront();
    await until(() => page.evaluate(() => !document.hasFocus() && document.activeElement === window.focusedRow),
      { what: 'the window in the background, the row focused' });
    return async () => {
      await other.close();
      await page.bringToFront();
      await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: true });
      await cdp.detach();
    };
  }
  test('keeps a row that has the keyboard focus while a full log follows past it', async (t) => {
    const ways = [
      ['with its window in front', async () => async () => {}],
      ['while another window is in front', anotherWindowInFront],
    ];
    for (const [name, away] of ways) {
      await t.test(name, async () => {
        await fullLog();
        await logRows().last().focus();
        await page.keyboard.press('Shift+Tab');
        await page.evaluate(() => (window.focusedRow = document.activeElement));
        const back = await away();
        try {
          // Until the list has followed thirty rows past it (or it is no longer drawn).
          await until(() => log().evaluate((list) => !window.focusedRow.isConnected ||
            window.focusedRow.getBoundingClientRect().bottom < list.getBoundingClientRect().top - 750),
          { what: 'the list thirty rows past the row', timeout: 60000 });
        } finally {
          await back();
        }
        assert.ok(await page.evaluate(() => document.activeElement === window.focusedRow), 'the row lost the keyboard focus');
        await page.keyboard.press('Enter');
        await details().waitFor();
        await closeDetails();
      });
    }
  });
});

function loggerConfig(folder) {
  return {
    enabled: true, format: 'Csv', delimiter: ',', include_timestamp: true, include_date: true, include_time: true,
    include_milliseconds: false, rotation: 'None', base_file_path: folder, filename: 'plant', buffer_size: 8192,
    auto_flush_interval: { secs: 5, nanos: 0 },
  };
}

describe('chart pop-out of a session', () => {
  test('takes the register\'s points so far, then each new one as it comes', async () => {
    device.set('holding_registers', 100, Array.from({ length: 16 }, (_, i) => i + 1));
    const { page, context } = await openApp(browser, host);
    try {
      const id = await startSession(page);
      await row(page, 1).getByTitle('Add to chart').click();
      await page.getByRole('button', { name: 'Show', exact: true }).click();
      const popout = await openSessionPopout(page, host, id);
      const points = () =>
        popout.evaluate((job) => {
          let map;
          window.__pellorin.stores.registerData.subscribe((v) => (map = v))();
          return map[job]?.length ?? 0;
        }, `${id}_101`);
      await until(async () => (await points()) > 0, { what: 'the points so far in the pop-out' });
      const first = await points();
      await until(async () => (await points()) >= first + 3, { what: 'live points in the pop-out' });
    } finally {
      await context.close();
    }
  });
});

describe('the monitoring view behind a dialog', () => {
  test('keeps what it showed while the session goes on, asks for no traffic log, and catches up once the dialog closes', async () => {
    device.set('holding_registers', 100, Array.from({ length: 16 }, (_, i) => i + 1));
    const { page, context } = await openApp(browser, host);
    try {
      const id = await startSession(page);
      await cellText(page, 3, 2, '4');
      // Counts the page's traffic-log reloads from here on.
      let logReloads = 0;
      page.on('request', (request) => {
        if (!request.url().includes('/__pellorin/call')) return;
        const call = request.postDataJSON();
        if (call?.op === 'invoke' && call.args.command === 'get_modbus_log_tail') logReloads += 1;
      });
      await until(async () => logReloads > 0, { what: 'a traffic-log reload' });
      const reads = async () => Number(await page.getByTestId('reads').innerText());
      const polls = async () => (await storeValue(page, 'monitoringSessions')).find((s) => s.session_id === id).pollCount;

      await page.getByRole('button', { name: 'New', exact: true }).click();
      await page.getByRole('menuitem', { name: /Add Device/ }).click();
      const dialog = page.getByRole('dialog', { name: 'Add Device Manually' });
      await dialog.waitFor();
      const shownReads = await reads();
      const reloadsBefore = logReloads;
      const pollsBefore = await polls();
      device.set('holding_registers', 103, [4321]);
      await waitForStore(page, 'monitoringSessions', (list) => list.find((s) => s.session_id === id).values[3] === 4321);
      await until(async () => (await polls()) >= pollsBefore + 12, { what: 'polls while covered' });
      // Folded into the session, not drawn behind the blur.
      assert.equal((await cells(page, 3).nth(2).innerText()).trim(), '4');
      assert.equal(await reads(), shownReads);
      // A reload might have been on its way as the dialog opened; none is asked for after it.
      assert.ok(logReloads <= reloadsBefore + 1, `${logReloads - reloadsBefore} reloads behind the dialog`);

      // The rows catch up in the update that takes the dialog away, not at a later poll.
      await page.evaluate(() => {
        const covering = [...document.querySelectorAll('[role=dialog]')].find((d) => d.textContent.includes('Add Device Manually'));
        window.__rowAsUncovered = null;
        new MutationObserver((_, observer) => {
          if (covering.isConnected) return;
          window.__rowAsUncovered = document.querySelector('[role=row][data-index="3"]').querySelectorAll('[role=cell]')[2].textContent.trim();
          observer.disconnect();
        }).observe(document.body, { subtree: true, childList: true });
      });
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => window.__rowAsUncovered), '4321');
      await until(async () => (await reads()) > shownReads, { what: 'the reads counted again' });
      await until(async () => logReloads > reloadsBefore + 1, { what: 'a traffic-log reload once the dialog closed' });
    } finally {
      await context.close();
    }
  });
});

// The traffic log below a long register table: not drawn anew while it is
// more than a screen out of view, and up to date from its first frame once
// the user scrolls or jumps to it.
describe('the traffic log below a long register table', () => {
  const logRows = (page) => page.locator('[data-testid=communication-log] [data-key]');
  const newestShown = (page) => logRows(page).evaluateAll((rows) => Math.max(...rows.map((row) => Number(row.dataset.key.split('|')[0]))));
  const newestLogged = async (page, id) => (await backend(page, 'get_modbus_logs', { sessionId: id })).at(-1);
  // The list drawn `ms` behind the back end: it is not drawn anew (in view it is every second).
  const behind = (page, id, ms) =>
    until(async () => {
      const shown = await newestShown(page);
      return (await newestLogged(page, id)).timestamp > shown + ms;
    }, { what: `the list ${ms} ms behind, not drawn anew` });
  const openLong = async () => {
    device.set('holding_registers', 0, Array.from({ length: 125 }, (_, i) => i));
    device.set('holding_registers', 200, Array.from({ length: 125 }, (_, i) => i));
    const opened = await openApp(browser, host);
    const id = await startSession(opened.page, { start: 0, count: 125, interval: 100 });
    const log = opened.page.getByTestId('communication-log');
    assert.ok((await log.boundingBox()).y > 2 * opened.page.viewportSize().height, 'the log starts more than a screen below the view');
    // The user looks at the log, then goes back to the top of the table.
    await log.scrollIntoViewIfNeeded();
    await logRows(opened.page).first().waitFor();
    await opened.page.evaluate(() => (document.querySelector('main').scrollTop = 0));
    return { ...opened, id };
  };

  // Notes, frame by frame from now until 30 frames had the list in view,
  // whether it is in view, the newest entry it draws, whether that entry's
  // row is in the list's view and how many drawn entries hold `bytes`;
  // `framesSeen` answers them.
  const watchFrames = (page, bytes = null) =>
    page.evaluate((bytes) => {
      window.__logFrames = new Promise((resolve) => {
        const main = document.querySelector('main');
        const list = document.querySelector('[data-testid=communication-log]');
        const frames = [];
        const step = () => {
          const rows = [...list.querySelectorAll('[data-key]')];
          const keys = rows.map((row) => row.dataset.key);
          const r = list.getBoundingClientRect();
          const m = main.getBoundingClientRect();
          const newestRow = rows.at(-1)?.getBoundingClientRect();
          frames.push({
            inView: r.top < m.bottom && r.bottom > m.top,
            newest: Math.max(...keys.map((key) => Number(key.split('|')[0]))),
            newestRowShown: Boolean(newestRow) && newestRow.top < r.bottom && newestRow.bottom > r.top,
            holding: bytes ? keys.filter((key) => key.includes(bytes)).length : 0,
          });
          if (frames.filter((f) => f.inView).length < 30 && frames.length < 1000) requestAnimationFrame(step);
          else resolve(frames);
        };
        requestAnimationFrame(step);
      });
    }, bytes);
  const framesSeen = async (page) => (await page.evaluate(() => window.__logFrames)).filter((f) => f.inView);
  // Resolves once the page has sent `count` more traffic-log reloads. They
  // go one at a time: each sent after the first means an answer taken in.
  const reloadsSent = (page, count) =>
    awaitable(new Promise((resolve) => {
      let sent = 0;
      const onRequest = (request) => {
        if (!request.url().includes('/__pellorin/call')) return;
        const call = request.postDataJSON();
        if (call?.op !== 'invoke' || call.args.command !== 'get_modbus_log_tail' || ++sent < count) return;
        page.off('request', onRequest);
        resolve();
      };
      page.on('request', onRequest);
    }), `${count} traffic-log reloads`);
  const jumpToEnd = (page) => page.evaluate(() => (document.querySelector('main').scrollTop = document.querySelector('main').scrollHeight));
  const toTop = (page) => page.evaluate(() => (document.querySelector('main').scrollTop = 0));
  // Resolves once the panel is more than a screen out of view, as the
  // panel's own observer (made before, so told first) sees it.
  const outOfView = (page) =>
    page.evaluate(() => new Promise((resolve) => {
      const panel = document.querySelector('[data-testid=communication-log]').closest('section');
      const observer = new IntersectionObserver(([entry]) => {
        if (entry.isIntersecting) return;
        observer.disconnect();
        resolve();
      }, { root: document.querySelector('main'), rootMargin: '100%' });
      observer.observe(panel);
    }));
  const holdTail = (context, sessionId) =>
    holdNextRequest(context, '**/__pellorin/call*', (request) => {
      const call = request.postDataJSON();
      return call?.op === 'invoke' && call.args.command === 'get_modbus_log_tail' && call.args.args.sessionId === sessionId;
    }, { what: `the traffic log of ${sessionId}` });
  // The time of the newest entry the details dialog lists, to the second, in ms.
  const newestListed = (page) =>
    messageDetails(page).getByRole('listbox', { name: 'Message log entries' }).evaluate((box) => {
      const [d, mo, y, h, mi, s] = box.lastElementChild.firstElementChild.textContent.match(/\d+/g).map(Number);
      return new Date(y, mo - 1, d, h, mi, s).getTime();
    });

  test('is not drawn anew while more than a screen out of view, and draws the entries come meanwhile once scrolled to', async () => {
    const { page, context, id } = await openLong();
    try {
      await behind(page, id, 4000);
      const since = (await newestLogged(page, id)).timestamp;
      await page.getByTestId('communication-log').scrollIntoViewIfNeeded();
      await until(async () => (await newestShown(page)) >= since, { what: 'the entries come while out of view' });
    } finally {
      await context.close();
    }
  });

  for (const [how, bringIntoView] of [
    ['jumped to', jumpToEnd],
    ['brought into view by a taller window', (page) => page.setViewportSize({ width: 1400, height: 8000 })],
  ]) {
    test(`${how}, draws in its first frame in view the entries come while out of view, at its end`, async () => {
      const { page, context, id } = await openLong();
      try {
        await behind(page, id, 4000);
        const before = await newestShown(page);
        // A tail newer than the list drawn is held (a page slowed down can be seconds behind).
        await reloadsSent(page, 2);
        await watchFrames(page);
        await bringIntoView(page);
        const [first] = await framesSeen(page);
        assert.ok(first, 'the list came into view');
        assert.ok(first.newest > before, 'the first frame in view drew the list as it was before it went out of view');
        assert.ok(first.newestRowShown, "the first frame in view left the list's newest entry out of its view");
      } finally {
        await context.close();
      }
    });
  }

  test('jumped to after a switch to another session, before its log came, draws no entries of the session before', async () => {
    const { page, context, id: first } = await openLong();
    // The second session reads from address 200 (0x00C8), 125 registers.
    const secondBytes = '01 03 00 C8 00 7D';
    let held = null;
    try {
      const second = await startSession(page, { start: 200, count: 125, interval: 100 });
      assert.notEqual(first, second);
      await page.getByTestId('communication-log').scrollIntoViewIfNeeded();
      await until(async () => (await logRows(page).last().getAttribute('data-key'))?.includes(secondBytes), { what: "the second session's log drawn" });
      await toTop(page);
      // Out of view again: its entries come on, but are not drawn.
      await behind(page, second, 4000);

      held = await holdTail(context, first);
      await page.evaluate((sid) => window.__pellorin.stores.selectMonitoringSession(sid), first);
      await held.reached;
      await watchFrames(page, secondBytes);
      await jumpToEnd(page);
      const inView = await framesSeen(page);
      assert.ok(inView.length > 0, 'the list came into view');
      assert.equal(inView.filter((f) => f.holding > 0).length, 0, "frames in view drew the other session's requests");
    } finally {
      await held?.release();
      await context.close();
    }
  });

  test('switched to another session in view and left before its log came, draws that log in its first frame once jumped to', async () => {
    const { page, context, id: first } = await openLong();
    // The first session reads from address 0, 125 registers.
    const firstBytes = '01 03 00 00 00 7D';
    const holds = [];
    try {
      await startSession(page, { start: 200, count: 125, interval: 100 });
      await page.getByTestId('communication-log').scrollIntoViewIfNeeded();
      await until(async () => (await logRows(page).last().getAttribute('data-key'))?.includes('01 03 00 C8 00 7D'), { what: "the second session's log drawn" });

      holds.push(await holdTail(context, first));
      await page.evaluate((sid) => window.__pellorin.stores.selectMonitoringSession(sid), first);
      await holds[0].reached;
      await toTop(page);
      await outOfView(page);
      // Its log comes in out of view; the next one waits.
      holds.push(await holdTail(context, first));
      await holds[0].release();
      await holds[1].reached;

      await watchFrames(page, firstBytes);
      await jumpToEnd(page);
      const [firstFrame] = await framesSeen(page);
      assert.ok(firstFrame, 'the list came into view');
      assert.ok(firstFrame.holding > 0, "the first frame in view drew no requests of the session switched to");
    } finally {
      for (const hold of holds) await hold.release();
      await context.close();
    }
  });

  test('its details, opened by a key on a row far out of view, list the entries come meanwhile, so does the list once scrolled to, and they follow new ones far from the view', async () => {
    const { page, context, id } = await openLong();
    let held = null;
    try {
      await logRows(page).last().focus();
      await toTop(page);
      await behind(page, id, 4000);
      const since = (await newestLogged(page, id)).timestamp;
      // A tail holding it comes in; the one after waits.
      await reloadsSent(page, 1);
      held = await holdTail(context, id);
      await held.reached;

      await page.keyboard.press('Enter');
      await messageDetails(page).waitFor();
      const listed = await newestListed(page);
      assert.ok(listed >= since - 999, `the details list entries ${since - listed} ms older than those come while out of view`);
      // Closed, with no newer tail come since: the list draws the entries the details listed.
      await page.keyboard.press('Escape');
      await messageDetails(page).waitFor({ state: 'detached' });
      await page.getByTestId('communication-log').scrollIntoViewIfNeeded();
      await until(async () => (await newestShown(page)) >= since, { what: 'the list drawing the entries the details listed' });

      // Opened in view, then the list goes far from the view under the dialog.
      await logRows(page).last().click();
      await messageDetails(page).waitFor();
      await toTop(page);
      await outOfView(page);
      const before = await newestListed(page);
      await held.release();
      await until(async () => (await newestListed(page)) >= before + 2000, { what: 'the details following new entries' });
    } finally {
      await held?.release();
      await context.close();
    }
  });
});

// The error screen's Try Again draws the layout anew, with a new main
// area: the one before is out of the page and must not be kept, also by
// the observers of the monitoring view's rows.
describe('a page reset by the error screen', () => {
  for (const [what, visitMonitoring] of [['with no monitoring view shown before', false], ['after a monitoring view was shown', true]]) {
    test(`lets the main area before it go, ${what}`, async () => {
      device.set('holding_registers', 100, [1, 2, 3, 4]);
      const { page, context } = await openApp(browser, host);
      try {
        if (visitMonitoring) {
          await startSession(page, { start: 100, count: 4, interval: 200 });
          await page.locator('[role=row][data-index="3"]').waitFor();
          await page.evaluate(() => window.__pellorin.stores.currentView.set('device-selection'));
          await page.getByRole('heading', { name: 'Welcome to Pellorin' }).waitFor();
        }
        await page.evaluate(() => (window.__oldMain = new WeakRef(document.querySelector('main'))));
        await page.evaluate(() => setTimeout(() => { throw new Error('planted'); }));
        await page.getByRole('button', { name: 'Try Again' }).click();
        await page.getByRole('heading', { name: 'Welcome to Pellorin' }).waitFor();
        assert.equal(await page.evaluate(() => document.querySelector('main') !== window.__oldMain.deref()), true);
        const cdp = await context.newCDPSession(page);
        let kept = true;
        for (let i = 0; i < 10 && kept; i++) {
          await cdp.send('HeapProfiler.collectGarbage');
          kept = await page.evaluate(() => window.__oldMain.deref() !== undefined);
        }
        assert.equal(kept, false, 'the main area before the reset is still held');
      } finally {
        await context.close();
      }
    });
  }
});

// WebKitGTK keeps the program's display link ticking at 60 Hz for as long
// as a page edits a text node in place, or observes an element it observes
// already, a few times a second. The page does neither while a session runs.
describe('each poll', () => {
  test('changes no text in place and observes nothing it observes already', async () => {
    const changing = setInterval(() => device.set('holding_registers', 100, Array.from({ length: 16 }, (_, i) => (i + Date.now() / 50) & 0xffff)), 20);
    const { page, context } = await openApp(browser, host, {
      beforeLoad: (context) =>
        context.addInitScript(() => {
          const again = (window.__observedAgain = []);
          for (const name of ['ResizeObserver', 'IntersectionObserver']) {
            // Observers made meanwhile count as observing again.
            const Made = window[name];
            window[name] = class extends Made {
              constructor(...args) {
                super(...args);
                if (window.__observersMade) window.__observersMade.push(name);
              }
            };
            const Observer = Made;
            const observe = Observer.prototype.observe;
            const seen = new WeakMap();
            Observer.prototype.observe = function (target, ...rest) {
              if (!seen.has(this)) seen.set(this, new WeakSet());
              if (seen.get(this).has(target)) again.push(`${Observer.name}: ${target.outerHTML.slice(0, 80)}`);
              seen.get(this).add(target);
              return observe.call(this, target, ...rest);
            };
          }
        }),
    });
    try {
      await startSession(page, { interval: 100 });
      await page.locator('[data-session-item] [role=img][aria-label=Live]').waitFor();
      const reads = async () => Number((await page.getByTestId('reads').innerText()).trim());
      await until(async () => (await reads()) > 5, { what: 'the session read a few times' });
      await page.evaluate(() => {
        const edited = (window.__editedInPlace = []);
        new MutationObserver((records) => {
          for (const { target } of records) edited.push(`${target.parentElement?.outerHTML.slice(0, 100)}: "${target.data}"`);
        }).observe(document.documentElement, { characterData: true, subtree: true });
        window.__observedAgain.length = 0;
        window.__observersMade = [];
      });
      // Past a ping of the device (every 5 s), which changes the latency shown.
      const from = await reads();
      await until(async () => (await reads()) >= from + 60, { what: '60 more polls', timeout: 60000 });
      const values = await page.evaluate(() => [...document.querySelectorAll('[role=row][data-index] [role=cell]:nth-child(3)')].map((c) => c.textContent));
      assert.ok(values.length === 16 && values.every((v) => /^\d+$/.test(v)), `the rows show their values: ${values}`);
      assert.deepEqual(await page.evaluate(() => window.__editedInPlace.slice(0, 5)), [], 'texts edited in place');
      assert.deepEqual(await page.evaluate(() => [...window.__observedAgain, ...window.__observersMade]), [], 'elements observed again');
    } finally {
      clearInterval(changing);
      await context.close();
    }
  });
});

// A window drawn without compositing repaints one box around all of a
// frame's changes: the poll figures at the top drawn with the rows below
// would stretch it over most of the window. So they come in a frame of
// their own, after the rows of their poll.
describe('the poll figures', () => {
  test('are drawn in a later frame than the rows of their poll', async () => {
    device.set('holding_registers', 100, Array.from({ length: 16 }, (_, i) => i + 1));
    const { page, context } = await openApp(browser, host);
    try {
      await startSession(page, { interval: 1000 });
      await cellText(page, 3, 2, '4');
      // What each frame draws: read after the frame's callbacks (a resize
      // observer runs after them, before the paint).
      await page.evaluate(() => {
        const shown = (window.__framesShown = []);
        const probe = document.body.appendChild(document.createElement('div'));
        probe.style.cssText = 'position: fixed; height: 1px; visibility: hidden';
        const text = (selector) => document.querySelector(selector)?.textContent.trim();
        new ResizeObserver(() => {
          shown.push({ reads: text('[data-testid=reads]'), value: text('[role=row][data-index="3"] [role=cell]:nth-child(3)') });
        }).observe(probe);
        const tick = () => {
          probe.style.width = `${(shown.length % 2) + 1}px`;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      });
      for (const value of [4321, 4322, 4323]) {
        device.set('holding_registers', 103, [value]);
        await cellText(page, 3, 2, String(value));
      }
      // The last value's figures come a frame after it: waited for, as a busy machine may not have drawn it yet.
      const framesShown = () => page.evaluate(() => window.__framesShown);
      const figuresAfter = (frames, value) => {
        const at = frames.findIndex((frame) => frame.value === value);
        return at >= 0 && frames.slice(at).some((frame) => frame.reads !== frames[at].reads);
      };
      await until(async () => figuresAfter(await framesShown(), '4323'));
      const frames = await framesShown();
      for (const value of ['4321', '4322', '4323']) {
        const at = frames.findIndex((frame) => frame.value === value);
        assert.ok(at > 0, `a frame drew ${value}`);
        assert.equal(frames[at].reads, frames[at - 1].reads, `the frame that drew ${value} also drew new figures`);
        assert.ok(frames.slice(at).some((frame) => frame.reads !== frames[at].reads), `figures drawn after ${value}`);
      }
    } finally {
      await context.close();
    }
  });
  test("change with the spinner's steps, which wait for the frame of the rows come before them", async () => {
    // Values that change on every poll, as on a working plant.
    const changing = setInterval(() => device.set('holding_registers', 100, Array.from({ length: 16 }, (_, i) => (i + Date.now() / 50) & 0xffff)), 20);
    const { page, context } = await openApp(browser, host);
    try {
      await startSession(page, { interval: 100 });
      await page.locator('[data-session-item] [role=img][aria-label=Live]').waitFor();
      // A slow page leaves each poll's rows longer on their way to the screen.
      await (await context.newCDPSession(page)).send('Emulation.setCPUThrottlingRate', { rate: 6 });
      // In order: each session update, each step of the spinner, and each
      // frame with what it draws (read after the frame's callbacks, before the paint).
      await page.evaluate(() => {
        const seen = (window.__seen = []);
        const { monitoringSessions, activityStep } = window.__pellorin.stores;
        // A store calls back at once with what it holds: not an update.
        let subscribed = false;
        monitoringSessions.subscribe(() => subscribed && seen.push('update'));
        activityStep.subscribe(() => subscribed && seen.push('step'));
        subscribed = true;
        const probe = document.body.appendChild(document.createElement('div'));
        probe.style.cssText = 'position: fixed; height: 1px; visibility: hidden';
        const text = (selector) => document.querySelector(selector)?.textContent.trim();
        let frames = 0;
        new ResizeObserver(() => {
          frames += 1;
          seen.push({
            reads: text('[data-testid=reads]'),
            value: text('[role=row][data-index="3"] [role=cell]:nth-child(3)'),
            spinner: document.querySelector('[data-session-item] [role=img][aria-label=Live]')?.style.transform,
          });
        }).observe(probe);
        const tick = () => {
          probe.style.width = `${(frames % 2) + 1}px`;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      });
      const seen = () => page.evaluate(() => window.__seen);
      const changes = (all) => {
        const frames = all.filter((item) => typeof item === 'object');
        return frames.slice(1).map((frame, i) => ({
          rows: frame.value !== frames[i].value,
          reads: frame.reads !== frames[i].reads,
          spinner: frame.spinner !== frames[i].spinner,
        }));
      };
      await until(async () => changes(await seen()).filter((c) => c.spinner).length >= 40, { what: '40 steps of the spinner drawn' });
      const all = await seen();
      const drawn = changes(all);
      assert.ok(drawn.some((c) => c.rows) && drawn.some((c) => c.reads), 'rows and figures changed meanwhile');
      assert.deepEqual(drawn.filter((c) => c.reads && !c.spinner), [], 'figures drawn without a step of the spinner');
      // Between two frames, a step never follows an update: it waits for the frame that draws the update's rows.
      let updated = false;
      const late = [];
      all.forEach((item, i) => {
        if (typeof item === 'object') updated = false;
        else if (item === 'update') updated = true;
        else if (updated) late.push(all.slice(Math.max(0, i - 4), i + 2));
      });
      assert.deepEqual(late, [], 'a step drawn with the rows of an update come before it');
    } finally {
      clearInterval(changing);
      await context.close();
    }
  });
  test('of another session come with its rows when the user switches to it', async () => {
    device.set('holding_registers', 100, Array.from({ length: 16 }, (_, i) => i + 1));
    const { page, context } = await openApp(browser, host);
    try {
      const fast = await startSession(page, { start: 100, interval: 100 });
      await until(async () => Number((await page.getByTestId('reads').innerText()).trim()) > 15, { what: 'the fast session read often' });
      await page.locator('[data-device-item]').filter({ hasText: 'Boiler' }).click();
      await page.getByRole('heading', { name: 'Read Configuration' }).waitFor();
      await page.getByLabel('Start Address', { exact: true }).fill('104');
      await page.getByLabel('Count', { exact: true }).fill('4');
      await page.getByLabel('Poll Rate (ms)', { exact: true }).fill('5000');
      await page.getByRole('button', { name: 'Start Session' }).click();
      await until(async () => (await page.getByTestId('read-timing').innerText()).trim() === '5000ms', { what: 'the slow session shown' });
      const slow = await storeValue(page, 'currentMonitoringSessionId');
      // Each frame after a switch shows one session's rows and figures.
      const frames = await page.evaluate(async (ids) => {
        const shown = [];
        const text = (selector) => document.querySelector(selector)?.textContent.trim();
        for (const id of ids) {
          window.__pellorin.stores.currentMonitoringSessionId.set(id);
          for (let i = 0; i < 4; i++) {
            await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
            shown.push({ rows: document.querySelectorAll('[role=row][data-index]').length, timing: text('[data-testid=read-timing]') });
          }
        }
        return shown;
      }, [fast, slow]);
      assert.ok(frames.every((f) => (f.rows === 4) === (f.timing === '5000ms')), `a session's rows beside another's figures: ${JSON.stringify(frames)}`);
    } finally {
      await context.close();
    }
  });
});

describe('the monitoring view shown again', () => {
  test('holds the nodes and log rows it held while it stayed open', async () => {
    device.set('holding_registers', 100, Array.from({ length: 16 }, (_, i) => i + 1));
    const { page, context } = await openApp(browser, host);
    try {
      const sessionId = await startSession(page, { interval: 100 });
      // Several screens of traffic, so that the log draws only part of it.
      await until(async () => (await backend(page, 'get_modbus_logs', { sessionId })).length >= 100, { what: 'a long log' });
      const logRows = page.getByTestId('communication-log').getByTitle('Click to view details');
      // DOM nodes the page holds, those out of the document but kept alive included.
      const cdp = await context.newCDPSession(page);
      await cdp.send('Performance.enable');
      const nodesHeld = async () => {
        await cdp.send('HeapProfiler.collectGarbage');
        const { metrics } = await cdp.send('Performance.getMetrics');
        return metrics.find((m) => m.name === 'Nodes').value;
      };
      // The log holds 100 entries or more; those in view and a few around them are drawn.
      const drawsRowsInView = async (when) => {
        const rows = await logRows.count();
        assert.ok(rows > 0 && rows < 60, `${when}: ${rows} log rows drawn`);
      };
      await drawsRowsInView('open');
      const nodesWhileOpen = await nodesHeld();

      for (let visit = 1; visit <= 2; visit++) {
        await page.getByRole('button', { name: 'Pellorin' }).click();
        await page.getByRole('heading', { name: 'Welcome to Pellorin' }).waitFor();
        await page.locator('[data-session-item]').click();
        await logRows.first().waitFor();
        await drawsRowsInView(`visit ${visit}`);
        // The destroyed view's last timers may still hold it for a moment.
        let nodes = await nodesHeld();
        for (const deadline = Date.now() + 5000; nodes >= nodesWhileOpen * 1.3 && Date.now() < deadline; ) nodes = await nodesHeld();
        assert.ok(nodes < nodesWhileOpen * 1.3, `visit ${visit}: ${nodes} nodes held, ${nodesWhileOpen} while the view stayed open`);
      }
    } finally {
      await context.close();
    }
  });
});

describe('names and labels that look like markup', () => {
  const NAME = 'Pump <b>7</b>';
  const LABEL = 'Flow <i>rate</i>';
  let page, context;
  before(async () => ({ page, context } = await openApp(browser, host)));
  after(() => context.close());

  // Drawn as the text typed: found as that text, and no element was made of it.
  async function drawnAsText(scope, text) {
    await scope.getByText(text, { exact: true }).first().waitFor();
    assert.equal(await page.locator('b, i').count(), 0, 'an element was made of a name or label');
  }

  test('are drawn as text in the device list, both view headers, the session list, the rows and the chart selector', async () => {
    await page.evaluate(([port, name]) => window.__pellorin.stores.addDevice({ id: 1, ip: '127.0.0.1', port, name }), [device.port, NAME]);
    await drawnAsText(page.locator('[data-device-item]'), NAME);
    await page.locator('[data-device-item]').filter({ hasText: NAME }).click();
    await drawnAsText(page.getByRole('heading', { level: 1 }), NAME);

    const { session_id: id } = await page.evaluate((r) => window.__pellorin.backendApi.startMonitoring(r), {
      ip: '127.0.0.1', port: device.port, device_id: 1, reg_type: 'holding_registers',
      start_address: 100, count: 4, interval_ms: 200, address_offset: 0, device_name: NAME,
    });
    await page.evaluate(([sid, label]) => window.__pellorin.stores.setAddressLabel(sid, 1, label), [id, LABEL]);
    await page.getByRole('heading', { name: 'Register Values' }).waitFor();
    await drawnAsText(page.getByRole('heading', { level: 1 }), NAME);
    await drawnAsText(page.locator('[data-session-item]'), NAME);
    await drawnAsText(row(page, 1), LABEL);

    await page.getByRole('button', { name: 'Create Chart' }).click();
    const selector = page.getByRole('dialog', { name: 'Select Values for Chart' });
    await drawnAsText(selector, LABEL);
    await page.keyboard.press('Escape');
    await selector.waitFor({ state: 'detached' });
    await page.evaluate((sid) => window.__pellorin.stores.removeMonitoringSession(sid), id);
  });
});
