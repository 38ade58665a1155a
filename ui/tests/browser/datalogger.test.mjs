// The data logger view as a user drives it: a logger created through its
// dialog records a live session of the fake device into a file on disk,
// then is edited, flushed and removed; a logger on another's file is refused.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { LOAD_TIMEOUT_MS, launchBrowser, startHost } from './harness.mjs';
import { startFakeDevice } from './fakeDevice.mjs';
import { holdNextCall, openApp, until } from './app.mjs';

describe('data logger view', () => {
  let host, browser, device, page, context;
  let logDir;
  const card = (id) => page.getByRole('article', { name: `Logger ${id}` });
  const messages = async () =>
    (await host.get('/__test/calls')).filter((c) => c.op === 'dialog.message').map((c) => c.args.options.text);

  before(async () => {
    [host, browser, device] = await Promise.all([startHost(), launchBrowser(), startFakeDevice()]);
    logDir = join(host.dir, 'logs');
    ({ page, context } = await openApp(browser, host));
    device.set('holding_registers', 100, [11, 12, 13]);
    await page.evaluate((p) => window.__pellorin.backendApi.addDeviceManually('127.0.0.1', p, 1, 'Boiler', false), device.port);
    await page.evaluate((p) => window.__pellorin.backendApi.startMonitoring({
      ip: '127.0.0.1', port: p, device_id: 1, reg_type: 'holding_registers', start_address: 100, count: 3,
      interval_ms: 100, address_offset: 0, device_name: 'Boiler',
    }), device.port);
    await page.keyboard.press('Control+5');
    await page.getByRole('heading', { name: 'Data Logger Manager' }).waitFor();
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    await device?.stop();
  });

  test('a logger created through the dialog writes rows of an assigned live session to disk', async () => {
    await page.getByText('No data loggers configured').waitFor();
    await page.getByRole('button', { name: 'Create Logger' }).click();
    const dialog = page.getByRole('dialog', { name: 'Create Data Logger' });
    const create = dialog.getByRole('button', { name: 'Create', exact: true });
    await dialog.getByLabel('Logger ID').fill('line-1');
    await dialog.getByLabel('Folder Path').fill('');
    assert.equal(await create.isDisabled(), true, 'no folder, no logger');

    // The folder picker fills the field.
    await host.post('/__test/answers', [join(logDir, 'line')]);
    await dialog.getByRole('button', { name: 'Browse' }).click();
    await until(async () => (await dialog.getByLabel('Folder Path').inputValue()) === join(logDir, 'line'), { what: 'the chosen folder' });
    await dialog.getByLabel('Folder Path').fill(logDir);
    await dialog.getByLabel('Filename (without extension)').fill('boiler');
    await dialog.getByText('Rolling files will be named: boiler_YYYYMMDD_HHMMSS.csv').waitFor();
    await dialog.getByLabel('Rotation Policy').selectOption('SizeBased');
    await dialog.getByLabel('Max File Size (MB)').fill('10');
    await create.click();
    await dialog.waitFor({ state: 'detached' });

    // Assign the live session; its values reach the file.
    const line = card('line-1');
    await line.getByText('Assigned Sessions (0)').waitFor();
    await line.getByRole('combobox').selectOption({ label: `Boiler (Device 1 @ 127.0.0.1:${device.port}) - Holding Registers • Reg: 40100-40102` });
    await line.getByText('Assigned Sessions (1)').waitFor();
    assert.equal(await line.getByRole('combobox').inputValue(), '', 'the drop-down returns to its first entry');
    await line.getByText('Holding Registers • Reg: 40100-40102').waitFor();

    await line.getByText(/^File:/).waitFor();
    await line.getByText(join(logDir, 'boiler_')).waitFor({ timeout: 20000 });
    await until(() => {
      const files = existsSync(logDir) ? readdirSync(logDir) : [];
      return files.length === 1 && readFileSync(join(logDir, files[0]), 'utf8').split('\n').length > 3;
    }, { what: 'rows in the log file' });
    const [file] = readdirSync(logDir);
    assert.match(file, /^boiler_\d{8}_\d{6}\.csv$/);
    assert.match(readFileSync(join(logDir, file), 'utf8'), /\b11\b/);

    // "Open Folder" shows the file in the file manager; a refusal is reported.
    const openFolder = line.getByRole('button', { name: 'Open Folder' });
    assert.equal(await openFolder.getAttribute('title'), 'Open folder in file manager');
    await host.post('/__test/answers', [null, { error: 'no file manager' }]);
    await openFolder.click();
    await until(async () => (await host.get('/__test/calls')).some((c) => c.op === 'opener.revealItemInDir'), { what: 'the reveal' });
    const reveal = (await host.get('/__test/calls')).find((c) => c.op === 'opener.revealItemInDir');
    assert.equal(reveal.args.path, join(logDir, file));
    await openFolder.click();
    await until(async () => (await messages()).includes('Failed to open folder: no file manager'), { what: 'the failure message' });
  });

  test('edit shows the stored settings and applies new ones', async () => {
    const line = card('line-1');
    await line.getByRole('button', { name: 'Edit' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit Logger: line-1' });
    assert.equal(await dialog.getByLabel('Rotation Policy').inputValue(), 'SizeBased');
    assert.equal(await dialog.getByLabel('Max File Size (MB)').inputValue(), '10');
    assert.equal(await dialog.getByLabel('Filename (without extension)').inputValue(), 'boiler');
    await dialog.getByLabel('Format').selectOption('Json');
    await dialog.getByLabel('Rotation Policy').selectOption('None');
    await dialog.getByLabel('Filename (without extension)').fill('boiler-json');
    await dialog.getByRole('button', { name: 'Update' }).click();
    await dialog.waitFor({ state: 'detached' });
    await line.getByText(join(logDir, 'boiler-json.json')).waitFor({ timeout: 20000 });
    assert.equal(await line.getByText('Assigned Sessions (1)').count(), 1, 'the assignment stays');

    // A refused change keeps the dialog open and says why.
    await line.getByRole('button', { name: 'Edit' }).click();
    await dialog.getByLabel('Buffer Size (bytes)').fill('0');
    await dialog.getByRole('button', { name: 'Update' }).click();
    await until(async () => (await messages()).some((m) => m.startsWith('Failed to update logger: ')), { what: 'the failure message' });
    assert.match((await messages()).at(-1), /Buffer size must be greater than 0/);
    assert.equal(await dialog.count(), 1);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  test('Flush All says so in a toast', async () => {
    await page.getByRole('button', { name: 'Flush All' }).click();
    // One look: the toast goes by itself 3 s after it came.
    await page.getByRole('alert').filter({ hasText: 'All loggers flushed successfully - data written to disk' })
      .filter({ hasText: 'Flush Complete' }).waitFor();
  });

  test('unassign, then remove after the confirmation; the file stays', async () => {
    const line = card('line-1');
    await line.getByRole('button', { name: 'Unassign' }).click();
    await line.getByText('No sessions assigned').waitFor();
    assert.equal(await line.getByRole('combobox').locator('option').count(), 2, 'the session is offered again');

    await line.getByRole('button', { name: 'Remove' }).click();
    const dialog = page.getByRole('dialog', { name: 'Remove Logger' });
    await dialog.getByText('"line-1"').waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await card('line-1').count(), 1);
    await line.getByRole('button', { name: 'Remove' }).click();
    await dialog.getByRole('button', { name: 'Remove Logger' }).click();
    await page.getByText('No data loggers configured').waitFor();
    assert.deepEqual(await page.evaluate(() => window.__PELLORIN__.invoke('list_data_loggers')), []);
    assert.ok(readdirSync(logDir).includes('boiler-json.json'));
  });

  test('cards keep the order of their ids whatever order the back end lists them in', async () => {
    for (const id of ['zeta', 'alpha', 'mid']) {
      await page.evaluate(([loggerId, dir]) => window.__pellorin.backendApi.createDataLogger(loggerId, {
        enabled: true, format: 'Csv', delimiter: ',', include_timestamp: true, include_date: true, include_time: true,
        include_milliseconds: false, rotation: 'None', base_file_path: dir, filename: loggerId, buffer_size: 8192,
        auto_flush_interval: { secs: 5, nanos: 0 },
      }), [id, logDir]);
    }
    // A reload: the view lists what the back end holds, without settings.
    await page.reload({ timeout: LOAD_TIMEOUT_MS });
    await page.evaluate(() => window.__pellorin.started());
    await page.evaluate(() => window.__pellorin.stores.currentView.set('data-logger'));
    await card('mid').waitFor();
    const headings = await page.getByRole('article').getByRole('heading', { level: 2 }).allInnerTexts();
    assert.deepEqual(headings, ['alpha', 'mid', 'zeta']);
    await card('alpha').getByRole('button', { name: 'Edit' }).click();
    await until(async () => (await messages()).includes('Logger configuration not available'), { what: 'the message' });
    assert.equal(await page.getByRole('dialog').count(), 0);
  });

  test("a logger on another logger's file is refused, and the dialog says why", async () => {
    await page.getByRole('button', { name: 'Create Logger' }).click();
    const dialog = page.getByRole('dialog', { name: 'Create Data Logger' });
    await dialog.getByLabel('Logger ID').fill('beta');
    await dialog.getByLabel('Folder Path').fill(logDir);
    await dialog.getByLabel('Filename (without extension)').fill('alpha');
    await dialog.getByLabel('Rotation Policy').selectOption('None');
    await dialog.getByRole('button', { name: 'Create', exact: true }).click();
    const refusal = `Configuration error in field 'filename': Log file "${join(logDir, 'alpha.csv')}" ` +
      "is already written by logger 'alpha' (Provided: 'alpha')";
    const refused = (m) => m.startsWith('Failed to create logger: ') && m.endsWith(refusal);
    await until(async () => (await messages()).some(refused), { what: 'the refusal' });
    assert.equal(await dialog.count(), 1, 'the dialog stays open');
    assert.equal(await card('beta').count(), 0);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  // Each update goes to the logger its session had when it came, also when
  // the session is reassigned while the update's call is on its way.
  test('values taken before a reassignment reach the logger the session had then', async () => {
    const config = (id) => ({
      enabled: true, format: 'Json', delimiter: ',', include_timestamp: true, include_date: true, include_time: true,
      include_milliseconds: true, rotation: 'None', base_file_path: join(logDir, id), filename: id, buffer_size: 8192,
      auto_flush_interval: { secs: 60, nanos: 0 },
    });
    for (const id of ['first', 'second']) {
      await page.evaluate(([loggerId, c]) => window.__pellorin.loggerStore.createLogger(loggerId, c), [id, config(id)]);
    }
    const sessionId = await page.evaluate((p) => window.__pellorin.backendApi.startMonitoring({
      ip: '127.0.0.1', port: p, device_id: 1, reg_type: 'holding_registers', start_address: 100, count: 3,
      interval_ms: 100, address_offset: 0, device_name: 'Boiler',
    }).then((s) => s.session_id), device.port);
    const held = await holdNextCall(context, 'log_register_data_batch');
    let changedAt;
    try {
      await page.evaluate((id) => window.__pellorin.loggerStore.assignSessionToLogger(id, 'first'), sessionId);
      await held.reached;
      changedAt = await page.evaluate(async (id) => {
        const at = Date.now();
        await window.__pellorin.loggerStore.assignSessionToLogger(id, 'second');
        return at;
      }, sessionId);
    } finally {
      await held.release();
    }
    // The second logger's rows reach its file; then both files are closed.
    const secondFile = join(logDir, 'second', 'second.json');
    await until(async () => {
      await page.evaluate(() => window.__pellorin.loggerStore.flushLoggers());
      return existsSync(secondFile) && readFileSync(secondFile, 'utf8').includes('register_address');
    }, { what: "the second logger's rows" });
    await page.evaluate((id) => window.__pellorin.stores.stopMonitoring(id), sessionId);
    for (const id of ['first', 'second']) await page.evaluate((loggerId) => window.__pellorin.loggerStore.removeLogger(loggerId), id);

    const times = (id) => JSON.parse(readFileSync(join(logDir, id, `${id}.json`), 'utf8'))
      .map((row) => row.timestamp.secs_since_epoch * 1000 + row.timestamp.nanos_since_epoch / 1e6);
    assert.ok(times('first').length > 0, 'the held update reached the first logger');
    assert.deepEqual(times('second').filter((at) => at < changedAt), [], 'no value taken before the reassignment in the second file');
  });
});
