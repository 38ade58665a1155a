// The real-time chart, its pop-out window and the value selector in
// Chromium against the test host. Chart points are fed through the page's
// stores as the register table writes them: a whole list per job id in
// `registerData`, handed on to pop-outs with broadcastRegisterData.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { LOAD_TIMEOUT_MS, launchBrowser, startHost } from './harness.mjs';
import { holdNextRequest, openApp, storeValue, until } from './app.mjs';

const LONG = { timeout: 20000 };
const PALETTE = ['#3B82F6', '#EF4444', '#10B981', '#F59E0B'];

// A pop-out page as the test host hands it over, with its stores reachable.
async function openPopout(browser, url, { width = 1200, height = 800 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  await context.addInitScript(() => {
    window.__PELLORIN_TEST__ = true;
  });
  const page = await context.newPage();
  const errors = [];
  const hostCalls = [];
  page.on('pageerror', (e) => errors.push(e));
  page.on('request', (r) => r.url().includes('/__pellorin/call') && hostCalls.push(JSON.parse(r.postData()).op));
  await page.goto(url, { timeout: LOAD_TIMEOUT_MS });
  await page.waitForFunction(() => window.__pellorin !== undefined);
  return { context, page, errors, hostCalls };
}

// Sets a store of the page (by its name in the page's store index).
const setStore = (page, name, value) =>
  page.evaluate(([n, v]) => window.__pellorin.stores[n].set(v), [name, value]);

const waitFor = (condition, what) => until(condition, { what });

const point = (address, value, timestamp, formatted = String(value)) => ({ address, value, formatted_value: formatted, timestamp });
const series = (n, jobId, address, label, extra = {}) => ({
  id: `series_${n}`, job_id: jobId, register_address: address, label, color: PALETTE[n], axis: 'Left', visible: true, ...extra,
});

async function download(page, action) {
  const [file] = await Promise.all([page.waitForEvent('download', LONG), action()]);
  return { name: file.suggestedFilename(), bytes: await readFile(await file.path()) };
}

const csvOf = async (page) => (await download(page, () => page.getByRole('button', { name: 'Export as CSV' }).first().click())).bytes.toString('utf8');

// Exports until the CSV shows what is expected: the chart takes new points
// at its next refresh.
async function waitForCsv(page, predicate) {
  let last = '';
  await waitFor(async () => predicate((last = await csvOf(page))), 'drawing the points').catch((e) => {
    throw new Error(`${e.message}; last CSV:\n${last}`);
  });
  return last;
}

describe('real-time chart', () => {
  let host, browser;

  before(async () => {
    host = await startHost();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  describe('the chart view of the main window', () => {
    let page, context, errors;
    const t0 = Math.floor(Date.now() / 1000) * 1000 - 60000;

    before(async () => {
      ({ page, context, errors } = await openApp(browser, host));
      await setStore(page, 'registerData', {
        s1_100: [point(100, 1, t0), point(100, 2, t0 + 1000), point(100, 6, t0 + 2000)],
        s1_101: [point(101, 0, t0 + 1000, '10.5 bar'), point(101, 0, t0 + 3000, '0x0014')],
      });
      await setStore(page, 'chartData', {
        main: [series(0, 's1_100', 100, 'Flow'), series(1, 's1_101', 101, 'Pressure, "bar"', { color: '' })],
      });
      await setStore(page, 'currentView', 'realtime-chart');
      await page.getByRole('heading', { name: 'Real-time Data Visualization' }).waitFor(LONG);
    });
    after(async () => {
      assert.deepEqual(errors, []);
      await context?.close();
    });

    test('the CSV holds every drawn point in UTC, quoted labels and the statistics', async () => {
      const iso = (ms) => new Date(ms).toISOString();
      const csv = await waitForCsv(page, (text) => text.split('\n').length >= 11);
      assert.equal(
        csv,
        'Timestamp,Flow,"Pressure, ""bar"""\n' +
          `${iso(t0)},1,\n` +
          `${iso(t0 + 1000)},2,10.5\n` +
          `${iso(t0 + 2000)},6,\n` +
          `${iso(t0 + 3000)},,20\n` +
          '\n--- Statistical Summary ---\n' +
          'Series,Min,Max,Average,Count\n' +
          'Flow,1.000,6.000,3.000,3\n' +
          '"Pressure, ""bar""",10.500,20.000,15.250,2\n',
      );
    });

    test('a point that arrives late is still drawn', async () => {
      // An update whose value was processed after the next one had been drawn.
      await page.evaluate((p) => {
        const { registerData } = window.__pellorin.stores;
        registerData.update((map) => ({ ...map, s1_100: [...map.s1_100, p].sort((a, b) => a.timestamp - b.timestamp) }));
      }, point(100, 4, t0 + 1500));
      const csv = await waitForCsv(page, (text) => text.includes('Flow,1.000,6.000,3.250,4'));
      assert.match(csv, new RegExp(`${new Date(t0 + 1500).toISOString()},4,\n`));
    });

    test('a hidden series leaves the drawing and, shown again, has every point that came meanwhile; colours stay', async () => {
      await page.getByRole('button', { name: 'Series Controls' }).click();
      await page.getByRole('button', { name: 'Toggle visibility' }).first().click();
      await waitForCsv(page, (text) => text.startsWith('Timestamp,"Pressure, ""bar"""\n'));
      assert.equal((await storeValue(page, 'chartData')).main[0].visible, false);

      // The second series has no colour of its own: panel and drawing agree on it.
      const panelColour = await page.getByLabel('Series color').nth(1).inputValue();
      assert.equal(panelColour.toUpperCase(), PALETTE[1]);
      await page.getByRole('button', { name: 'Data Analysis' }).click();
      const card = page.getByRole('article', { name: 'Pressure, "bar"' });
      await card.waitFor(LONG);
      assert.equal(await card.locator('span.rounded-full').evaluate((dot) => getComputedStyle(dot).backgroundColor), 'rgb(239, 68, 68)');
      assert.match(await card.innerText(), /Count:\s*2/);

      // A point while hidden: drawn once the series shows again.
      await page.evaluate((p) => {
        window.__pellorin.stores.registerData.update((map) => ({ ...map, s1_100: [...map.s1_100, p] }));
      }, point(100, 8, t0 + 4000));
      await page.getByRole('button', { name: 'Toggle visibility' }).first().click();
      await waitForCsv(page, (text) => text.startsWith('Timestamp,Flow,') && text.includes('Flow,1.000,8.000,4.200,5'));
      await page.getByRole('button', { name: 'Data Analysis' }).click();
    });

    test('a label edited in the series panel renames the series', async () => {
      const field = page.getByRole('textbox', { name: 'Series label' }).first();
      await field.fill('Flow, m3/h');
      await field.press('Enter');
      await waitFor(async () => (await storeValue(page, 'chartData')).main[0].label === 'Flow, m3/h', 'the new label');
      await waitForCsv(page, (text) => text.startsWith('Timestamp,"Flow, m3/h",'));
    });

    test('the zoom buttons work the chart', async () => {
      for (const name of ['Zoom In', 'Zoom Out', 'Zoom In', 'Reset Zoom']) await page.getByRole('button', { name }).click();
      assert.deepEqual(errors, []);
    });

    test('PNG export downloads the drawing', async () => {
      const png = await download(page, () => page.getByRole('button', { name: 'Export as PNG' }).click());
      assert.equal(png.name, 'chart.png');
      assert.deepEqual([...png.bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
      assert.ok(png.bytes.length > 1000);
    });

    test('the PNG has the dark background the chart is shown on, not a transparent one', async () => {
      const png = await download(page, () => page.getByRole('button', { name: 'Export as PNG' }).click());
      const corner = await page.evaluate(async (base64) => {
        const image = new Image();
        image.src = `data:image/png;base64,${base64}`;
        await image.decode();
        const canvas = document.createElement('canvas');
        canvas.width = image.width;
        canvas.height = image.height;
        const context = canvas.getContext('2d');
        context.drawImage(image, 0, 0);
        return [...context.getImageData(1, 1, 1, 1).data];
      }, png.bytes.toString('base64'));
      const [r, g, b, alpha] = corner;
      assert.equal(alpha, 255);
      assert.ok(Math.max(r, g, b) < 64, `corner colour ${corner}`);
    });

    test('Open in New Window opens one pop-out, brings it forward when asked again, and a new one once closed', async () => {
      const popouts = async () => (await host.get('/__test/windows')).filter((w) => w.label === 'chart-main');
      const focusCalls = async () => (await host.get('/__test/calls')).filter((c) => c.op === 'window.setFocus' && c.label === 'chart-main');
      const open = page.getByRole('button', { name: 'Open in New Window' });

      await open.click();
      await waitFor(async () => (await popouts()).length === 1, 'the pop-out');
      const [first] = await popouts();
      assert.match(first.url, /^\/chart-popout\.html\?chartId=main&title=Real-time%20Data%20Visualization&timeWindow=300&maxDataPoints=1000&leftAxisLabel=Value&/);
      assert.equal(first.options.title, 'Real-time Data Visualization');
      assert.deepEqual([first.options.width, first.options.height, first.options.center], [1200, 800, true]);

      await open.click();
      await waitFor(async () => (await focusCalls()).length === 1, 'the focus request');
      assert.equal((await popouts()).length, 1);

      assert.deepEqual(await host.post('/__test/close/chart-main'), { closed: true });
      await open.click();
      await waitFor(async () => (await popouts()).length === 2, 'a second pop-out');
      assert.equal((await focusCalls()).length, 1);
    });

    test('Hide Chart tells the host view', async () => {
      const detail = await page.evaluate(() => new Promise((resolve) => {
        window.addEventListener('hideChart', (e) => resolve(e.detail), { once: true });
        document.querySelector('button[aria-label="Hide Chart"]').click();
      }));
      assert.deepEqual(detail, { chartId: 'main' });
    });
  });

  test('removing a session series also takes its register off the chart', async () => {
    const { page, context, errors } = await openApp(browser, host);
    try {
      await page.evaluate(() => {
        const { stores, components } = window.__pellorin;
        stores.monitoringSessions.set([{ session_id: 's1', device_id: 1, ip: '127.0.0.1', port: 502, reg_type: 'holding_registers', start_address: 100, count: 10 }]);
        stores.addTrackedAddress('s1', 2);
        stores.addTrackedAddress('s1', 5);
        stores.chartData.set({
          monitoring_s1: [
            { id: 'series_1', job_id: 's1_102', register_address: 102, label: 'A', color: '#3B82F6', axis: 'Left', visible: true },
            { id: 'series_2', job_id: 's1_105', register_address: 105, label: 'B', color: '#EF4444', axis: 'Left', visible: true },
          ],
        });
        const target = document.createElement('div');
        target.style.cssText = 'position:fixed;inset:0;z-index:100;background:#000;padding:16px';
        document.body.appendChild(target);
        new components.RealtimeChart({ target, props: { chartId: 'monitoring_s1', title: 'Monitored Register Values' } });
      });
      await page.getByRole('button', { name: 'Series Controls' }).click();
      await page.getByRole('button', { name: 'Remove series' }).first().click();
      const tracked = await page.evaluate(() => {
        let value;
        window.__pellorin.stores.sessionTrackedAddresses.subscribe((v) => (value = v))();
        return [...value.s1];
      });
      assert.deepEqual(tracked, [5]);
      assert.deepEqual((await storeValue(page, 'chartData')).monitoring_s1.map((s) => s.label), ['B']);

      await page.getByRole('button', { name: 'Remove series' }).click();
      assert.deepEqual(await storeValue(page, 'chartData'), {});
      assert.deepEqual(await storeValue(page, 'sessionTrackedAddresses'), {});
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  describe('a pop-out window', () => {
    let main, popout;
    const now = Date.now();
    const sessionSeries = [series(0, 's1_100', 100, 'Flow'), series(1, 's1_101', 101, 'Level')];

    before(async () => {
      main = await openApp(browser, host);
      await setStore(main.page, 'monitoringSessions', [{
        session_id: 's1', device_id: 4, device_name: 'Tank', ip: '127.0.0.1', port: 1502,
        reg_type: 'holding_registers', start_address: 100, count: 2, address_offset: 0,
      }]);
      await setStore(main.page, 'registerData', {
        s1_100: [point(100, 5, now - 3000), point(100, 7, now - 2000)],
        s1_101: [point(101, 1, now - 2000)],
        s10_100: [point(100, 99, now - 2000)],
      });
      await setStore(main.page, 'chartData', { monitoring_s1: sessionSeries, monitoring_s10: [series(0, 's10_100', 100, 'Other')] });
      await main.page.evaluate(() => window.__pellorin.backendApi.openChartWindow({
        chartId: 'monitoring_s1', title: 'Tank (127.0.0.1:1502) - Holding Registers 100-101', timeWindow: 300, maxDataPoints: 1000, leftAxisLabel: 'Value',
      }));
      const find = async () => (await host.get('/__test/windows')).find((w) => w.label === 'chart-monitoring_s1');
      await waitFor(find, 'the pop-out window');
      popout = await openPopout(browser, host.base + (await find()).url);
    });
    after(async () => {
      assert.deepEqual(popout?.errors ?? [], []);
      await popout?.context.close();
      await main?.context.close();
    });

    test('asks the main window for a copy and keeps only its own session and chart', async () => {
      await waitFor(async () => Object.keys(await storeValue(popout.page, 'registerData')).length === 2, 'the first batch');
      assert.deepEqual(Object.keys(await storeValue(popout.page, 'registerData')).sort(), ['s1_100', 's1_101']);
      assert.deepEqual(await storeValue(popout.page, 'chartData'), { monitoring_s1: sessionSeries });
      assert.equal(await popout.page.title(), 'Tank (127.0.0.1:1502) - Holding Registers 100-101');
      await popout.page.getByRole('heading', { name: 'Tank (127.0.0.1:1502) - Holding Registers 100-101' }).waitFor(LONG);
      await waitForCsv(popout.page, (text) => text.startsWith('Timestamp,Flow,Level\n') && text.includes('Flow,5.000,7.000,6.000,2'));
      // It never calls the back end: only window events and its own window.
      assert.ok(!popout.hostCalls.includes('invoke'), popout.hostCalls.join(', '));
    });

    test('new points reach it only through the main window\'s batches', async () => {
      // A store write alone stays in the main window; the broadcast carries it.
      await main.page.evaluate((p) => {
        const { stores } = window.__pellorin;
        stores.registerData.update((map) => ({ ...map, s1_101: [...map.s1_101, p] }));
      }, point(101, 3, now - 1000));
      await main.page.evaluate((p) => {
        const { stores, chartSync } = window.__pellorin;
        let list;
        stores.registerData.update((map) => ({ ...map, s1_100: (list = [...map.s1_100, p]) }));
        chartSync.broadcastRegisterData('s1_100', list);
      }, point(100, 9, now - 1000));
      await waitFor(async () => (await storeValue(popout.page, 'registerData')).s1_100.length === 3, 'the batch');
      assert.equal((await storeValue(popout.page, 'registerData')).s1_101.length, 1);
      await waitForCsv(popout.page, (text) => text.includes('Flow,5.000,9.000,7.000,3') && text.includes('Level,1.000,1.000,1.000,1'));
    });

    test('a series list edit in the main window follows; other charts\' lists are ignored', async () => {
      await main.page.evaluate(() => {
        const { stores, chartSync } = window.__pellorin;
        let list;
        stores.chartData.update((map) => ({ ...map, monitoring_s1: (list = map.monitoring_s1.slice(0, 1)) }));
        chartSync.broadcastChartConfig('monitoring_s10', [{ id: 'x', job_id: 's10_100', label: 'Not mine' }]);
        return chartSync.broadcastChartConfig('monitoring_s1', list);
      });
      await waitFor(async () => (await storeValue(popout.page, 'chartData')).monitoring_s1.length === 1, 'the new list');
      assert.deepEqual(Object.keys(await storeValue(popout.page, 'chartData')), ['monitoring_s1']);
      await waitForCsv(popout.page, (text) => text.startsWith('Timestamp,Flow\n'));
    });

    test('Open in New Window from a pop-out is refused by its permissions and only logged', async () => {
      const logged = popout.page.waitForEvent('console', { predicate: (m) => m.text().startsWith('Error creating chart window:'), ...LONG });
      await popout.page.getByRole('button', { name: 'Open in New Window' }).click();
      assert.match((await logged).text(), /not allowed for window "chart-monitoring_s1"/);
    });

    test('closing the pop-out runs its close hook and lets the main window open it anew, though a call of the pop-out\'s page arrives late', async () => {
      // Its refused Open in New Window also listens for that window's end: the call is held past the close.
      const late = await holdNextRequest(popout.context, '**/__pellorin/call*', (r) => r.postDataJSON()?.op === 'event.listen',
        { what: "the pop-out page's listen" });
      try {
        await popout.page.getByRole('button', { name: 'Open in New Window' }).click();
        await late.reached;
        const closing = popout.page.waitForEvent('console', { predicate: (m) => m.text() === 'Chart popout window closing', ...LONG });
        const forgotten = main.page.waitForEvent('console', { predicate: (m) => m.text() === 'Chart window closed for monitoring_s1', ...LONG });
        assert.deepEqual(await host.post('/__test/close/chart-monitoring_s1'), { closed: false });
        await closing;
        await forgotten;
      } finally {
        await late.release();
      }
      await main.page.evaluate(() => window.__pellorin.backendApi.openChartWindow({
        chartId: 'monitoring_s1', title: 'Again', timeWindow: 300, maxDataPoints: 1000, leftAxisLabel: 'Value',
      }));
      await waitFor(async () => (await host.get('/__test/windows')).filter((w) => w.label === 'chart-monitoring_s1').length === 2,
        'a new pop-out');
    });
  });

  describe('value selector', () => {
    let page, context, errors;

    before(async () => {
      ({ page, context, errors } = await openApp(browser, host));
    });
    after(async () => {
      assert.deepEqual(errors, []);
      await context?.close();
    });

    // Shows the selector for a session of `count` holding registers from 100
    // and records its events.
    const show = (count, tracked, labels = {}) =>
      page.evaluate(([n, t, l]) => {
        document.getElementById('selector-host')?.remove();
        const target = document.createElement('div');
        target.id = 'selector-host';
        document.body.appendChild(target);
        window.__events = [];
        const selector = new window.__pellorin.components.ChartValueSelector({
          target,
          props: {
            isOpen: true,
            session: { session_id: 's1', reg_type: 'holding_registers', start_address: 100, count: n, address_offset: 1 },
            addressLabels: l,
            trackedAddresses: new Set(t),
          },
        });
        for (const name of ['create', 'updateLabel', 'close']) selector.$on(name, (e) => window.__events.push([name, e.detail ?? null]));
        selector.$on('close', () => selector.$set({ isOpen: false }));
      }, [count, tracked, labels]);
    const events = () => page.evaluate(() => window.__events);
    const dialog = () => page.getByRole('dialog', { name: 'Select Values for Chart' });
    const row = (address) => dialog().getByRole('checkbox', { name: new RegExp(`Register ${address}$`) });

    test('twelve charted registers block every other row until one is unchecked', async () => {
      await show(20, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
      await dialog().getByText('12 of 20 selected').waitFor(LONG);
      assert.equal(await row(40113).isDisabled(), true);
      assert.equal(await row(40101).isDisabled(), false);
      await row(40104).click();
      await dialog().getByText('11 of 20 selected').waitFor(LONG);
      assert.equal(await row(40113).isDisabled(), false);
      await row(40120).click();
      await dialog().getByRole('button', { name: 'Create Chart (12)' }).click();
      assert.deepEqual(await events(), [
        ['create', { selectedAddresses: [0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 19] }],
        ['close', null],
      ]);
    });

    test('Select All never selects more than 12; Clear disables the main button', async () => {
      await show(30, [20]);
      await dialog().getByRole('button', { name: 'Select All' }).click();
      await dialog().getByText('12 of 30 selected').waitFor(LONG);
      assert.equal(await row(40121).getAttribute('aria-checked'), 'true');
      await dialog().getByRole('button', { name: 'Clear' }).click();
      assert.equal(await dialog().getByRole('button', { name: 'Select Values' }).isDisabled(), true);
      await dialog().getByRole('button', { name: 'Cancel' }).click();
      assert.deepEqual(await events(), [['close', null]]);
    });

    test('a label is saved trimmed, without closing the dialog or changing the selection', async () => {
      await show(3, [1], { 2: 'Pump' });
      await dialog().getByRole('button', { name: 'Add label of register 40101' }).click();
      const field = dialog().getByRole('textbox', { name: 'Label of register 40101' });
      await field.fill('  Inlet  ');
      await field.press('Enter');
      await dialog().getByRole('button', { name: 'Edit label of register 40103' }).click();
      await dialog().getByRole('textbox', { name: 'Label of register 40103' }).fill('   ');
      await dialog().getByRole('button', { name: 'Save' }).click();
      // Escape in the field ends the editing only; Escape again closes.
      await dialog().getByRole('button', { name: 'Add label of register 40102' }).click();
      await dialog().getByRole('textbox', { name: 'Label of register 40102' }).press('Escape');
      await dialog().getByText('1 of 3 selected').waitFor(LONG);
      assert.deepEqual(await events(), [
        ['updateLabel', { addressIndex: 0, label: 'Inlet' }],
        ['updateLabel', { addressIndex: 2, label: '' }],
      ]);
      await page.keyboard.press('Escape');
      await dialog().waitFor({ state: 'detached', ...LONG });
      assert.deepEqual((await events()).at(-1), ['close', null]);
    });
  });
});
