// The page bridge in a real browser against the test host: commands,
// events across windows, the pop-out permission set, dialogs and closing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, startHost, WAIT_MS, within } from './harness.mjs';
import { until } from './app.mjs';

const REFUSED = (op, label) => `host operation ${op} is not allowed for window "${label}"`;

describe('page bridge', () => {
  let host, browser, context, main;

  before(async () => {
    host = await startHost();
    browser = await launchBrowser();
    context = await browser.newContext();
    // Lets the close test reach the page's stores (window.__pellorin).
    await context.addInitScript(() => { window.__PELLORIN_TEST__ = true; });
    main = await openPage(context, `${host.base}/index.html`);
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('pages are the embedded front end, dark from the start', async () => {
    assert.equal(await main.title(), 'Pellorin');
    assert.equal(await main.evaluate(() => document.documentElement.className), 'dark');
    assert.equal(await main.evaluate(() => window.__PELLORIN__.label), 'main');
  });

  test('a back-end command answers through the bridge', async () => {
    assert.equal(await main.evaluate(() => window.__PELLORIN__.invoke('is_auto_save_enabled')), true);
    const argumentError = await main.evaluate(() =>
      window.__PELLORIN__.invoke('get_workspace_info', {}).then(() => 'resolved', (e) => e));
    assert.equal(argumentError,
      'invalid args `filePath` for command `get_workspace_info`: command get_workspace_info missing required key filePath');
  });

  test('a command rejects with exactly its error text', async () => {
    const rejection = await main.evaluate(() =>
      window.__PELLORIN__.invoke('no_such_command', { a: 1 }).then(() => 'resolved', (e) => e));
    assert.equal(rejection, 'Command no_such_command not found');
  });

  test('listen delivers the payload until unlisten', async () => {
    const seen = await main.evaluate(async () => {
      const b = window.__PELLORIN__;
      const got = [];
      const fence = [];
      const stop = await b.event.listen('test-event', (e) => got.push([e.event, e.payload]));
      await b.event.listen('test-fence', (e) => fence.push(e.payload));
      await b.event.emit('test-event', { n: 1 });
      await b.event.emit('test-fence', 1);
      while (fence.length < 1) await new Promise((r) => setTimeout(r, 10));
      stop();
      await b.event.emit('test-event', { n: 2 });
      await b.event.emit('test-fence', 2);
      while (fence.length < 2) await new Promise((r) => setTimeout(r, 10));
      return got;
    });
    assert.deepEqual(seen, [['test-event', { n: 1 }]]);
  });

  // The stream and the answers travel on connections of their own; a scan
  // of a closed port sends its statuses and answers at once, so an answer
  // that overtook them would show here now and then.
  test('events sent before a command answered reach the page before its answer', async () => {
    const late = await main.evaluate(async () => {
      const b = window.__PELLORIN__;
      let failures = 0;
      const stop = await b.event.listen('device-scan-status', (e) => {
        if (e.payload.current_method === 'TCP Test Failed') failures += 1;
      });
      const late = [];
      for (let scan = 1; scan <= 100; scan += 1) {
        const request = { ip: '127.0.0.1', port: 1, start_device: 1, end_device: 1, timeout_ms: 1000 };
        await b.invoke('scan_device_range', { request });
        if (failures !== scan) late.push(scan);
        failures = scan;
      }
      stop();
      return late;
    });
    assert.deepEqual(late, [], 'answers that came before their scan\'s "TCP Test Failed" status');
  });

  test('event names the host keeps for itself cannot be emitted', async () => {
    const rejection = await main.evaluate(() =>
      window.__PELLORIN__.event.emit('pellorin://destroyed', { label: 'main' }).then(() => 'sent', (e) => e));
    assert.match(rejection, /invalid event name/);
  });

  describe('with a pop-out window', () => {
    let popout, handleEvents, popoutClosed;

    before(async () => {
      // The main window opens the pop-out; the browser plays the new window.
      await main.evaluate(() => {
        window.__events = [];
        const h = window.__PELLORIN__.webviewWindow.create('chart-c1', {
          url: '/chart-popout.html?chartId=c1&title=Flow', title: 'Flow', width: 1200, height: 800,
        });
        h.once('created', () => window.__events.push('created'));
        h.once('error', (e) => window.__events.push('error ' + e));
        h.once('destroyed', () => window.__events.push('destroyed'));
        window.__popout = h;
      });
      await main.waitForFunction(() => window.__events.includes('created'));
      const windows = await host.get('/__test/windows');
      assert.equal(windows[0].label, 'chart-c1');
      popout = await openPage(context, host.base + windows[0].url);
      popout.on('request', (r) => r.url().includes('/__pellorin/closed') && (popoutClosed = r.url()));
      handleEvents = () => main.evaluate(() => window.__events);
    });

    test('the pop-out page knows its label and query', async () => {
      // The pop-out view names the page after its chart.
      await popout.waitForFunction(() => document.title === 'Flow');
      assert.equal(await popout.evaluate(() => window.__PELLORIN__.label), 'chart-c1');
      assert.equal(await popout.evaluate(() => new URLSearchParams(location.search).get('chartId')), 'c1');
    });

    test('an emit of one window reaches the listener of another', async () => {
      await popout.evaluate(async () => {
        window.__sync = [];
        await window.__PELLORIN__.event.listen('chart-config-sync', (e) => window.__sync.push(e.payload));
      });
      await main.evaluate(() => window.__PELLORIN__.event.emit('chart-config-sync', { chartId: 'c1', config: [] }));
      await popout.waitForFunction(() => window.__sync.length === 1);
      assert.deepEqual(await popout.evaluate(() => window.__sync), [{ chartId: 'c1', config: [] }]);
    });

    test('the pop-out set refuses windows and dialogs, the alert returns at once', async () => {
      const result = await popout.evaluate(async () => {
        const b = window.__PELLORIN__;
        const settle = (p) => p.then(() => 'granted', (e) => e);
        const created = await new Promise((resolve) => {
          const h = b.webviewWindow.create('chart-c2', { url: '/chart-popout.html' });
          h.once('created', () => resolve('created'));
          h.once('error', (e) => resolve(e));
        });
        let after = 'not yet';
        alert('hello');
        after = 'ran';
        return {
          created,
          open: await settle(b.dialog.open({ title: 'x' })),
          message: await settle(b.dialog.message('m', { title: 't', kind: 'error' })),
          focus: await settle(b.window.getCurrent().setFocus()),
          after,
        };
      });
      assert.deepEqual(result, {
        created: REFUSED('webview.create', 'chart-c1'),
        open: REFUSED('dialog.open', 'chart-c1'),
        message: REFUSED('dialog.message', 'chart-c1'),
        focus: REFUSED('window.setFocus', 'chart-c1'),
        after: 'ran',
      });
      const calls = await host.get('/__test/calls');
      assert.ok(!calls.some((c) => c.label === 'chart-c1' && c.op.startsWith('dialog')));
    });

    test('the main window may bring the pop-out forward but not close it', async () => {
      const result = await main.evaluate(async () => ({
        focus: await window.__popout.setFocus().then(() => 'granted', (e) => e),
        close: await window.__popout.close().then(() => 'granted', (e) => e),
      }));
      assert.deepEqual(result, { focus: 'granted', close: REFUSED('window.close', 'main') });
    });

    test('closing the pop-out runs its close hook and tells the main window', async () => {
      await popout.evaluate(async () => {
        window.__hooks = 0;
        await window.__PELLORIN__.window.getCurrent().onCloseRequested(() => { window.__hooks++; });
      });
      assert.deepEqual(await host.post('/__test/close/chart-c1'), { closed: false });
      await popout.waitForFunction(() => window.__hooks === 1);
      await main.waitForFunction(() => window.__events.includes('destroyed'));
      assert.deepEqual(await handleEvents(), ['created', 'destroyed']);
    });

    test('a call the closed pop-out\'s page makes late is refused and leaves the main window free to open it anew', async () => {
      // The page stays in the browser; a call of it on its way at the close arrives now.
      const late = await popout.evaluate(() => window.__PELLORIN__.event.listen('chart-config-sync', () => {}).then(() => 'answered', (e) => e));
      assert.equal(late, 'window "chart-c1" is closed');
      // A page loaded for the closed window is refused the same way, not held.
      const windows = () => host.get('/__test/windows').then((all) => all.filter((w) => w.label === 'chart-c1'));
      const reloaded = await openPage(context, host.base + (await windows())[0].url);
      const refused = await within(reloaded.evaluate(() => window.__PELLORIN__.event.listen('chart-config-sync', () => {})
        .then(() => 'answered', (e) => e)), WAIT_MS, "the answer to a page of the closed window");
      assert.equal(refused, 'window "chart-c1" is closed');
      await reloaded.close();
      const again = await main.evaluate(() => new Promise((resolve) => {
        const h = window.__PELLORIN__.webviewWindow.create('chart-c1', { url: '/chart-popout.html?chartId=c1&title=Flow' });
        h.once('created', () => resolve('created'));
        h.once('error', (e) => resolve(e));
      }));
      assert.equal(again, 'created');
      const made = await windows();
      assert.equal(made.length, 2);
      // The window made anew serves its own page, also once the old page's end is told again late.
      const page = await openPage(context, host.base + made[1].url);
      assert.ok(popoutClosed, "the old page never told its window's end");
      await popout.evaluate((url) => fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: 'null' }), popoutClosed);
      assert.equal(await page.evaluate(() => window.__PELLORIN__.event.emit('chart-config-sync', null).then(() => 'answered')), 'answered');
      const ends = (await host.get('/__test/calls')).filter((c) => c.label === 'chart-c1' && c.op === 'window.destroyed');
      assert.equal(ends.length, 1);
      // And once the old page's event stream ends (the host sees it at its
      // next keep-alive): the new page keeps its listeners.
      await page.evaluate(async () => {
        window.__synced = [];
        await window.__PELLORIN__.event.listen('chart-config-sync', (e) => window.__synced.push(e.payload));
      });
      const streams = async () => (await host.get('/__test/streams')).open;
      const before = await streams();
      await popout.close();
      await until(async () => (await streams()) < before, { what: "the old page's event stream ended" });
      await main.evaluate(() => window.__PELLORIN__.event.emit('chart-config-sync', { chartId: 'c1', config: [] }));
      await until(() => page.evaluate(() => window.__synced.length === 1), { what: 'the new page given the event' });
      await page.close();
    });
  });

  test('a pop-out may close its own window', async () => {
    // The handle comes back at once; the window exists once 'created' fires.
    await main.evaluate(() => new Promise((resolve, reject) => {
      const handle = window.__PELLORIN__.webviewWindow.create('chart-c3', { url: '/chart-popout.html' });
      handle.once('created', () => resolve());
      handle.once('error', (e) => reject(e));
    }));
    const windows = await host.get('/__test/windows');
    const page = await openPage(context, host.base + windows.find((w) => w.label === 'chart-c3').url);
    assert.equal(await page.evaluate(() => window.__PELLORIN__.window.getCurrent().close().then(() => 'closed')), 'closed');
    // The window goes once the page has run its close hooks, after close() answered.
    await until(async () => (await host.get('/__test/calls')).some((c) => c.label === 'chart-c3' && c.op === 'window.destroyed'),
      { what: 'the pop-out window destroyed' });
    await page.close();
  });

  test('dialogs and reveal answer from the queue; save adds the filter\'s extension unless the name ends in it', async () => {
    await host.post('/__test/answers', ['/data/in.csv', '/data/out', '/data/out.json', '/data/Run 1.5 bar', '/data/out.csv', null,
      { error: 'no file manager' }]);
    const result = await main.evaluate(async () => {
      const d = window.__PELLORIN__.dialog;
      const filters = [{ name: 'CSV', extensions: ['csv'] }];
      return {
        open: await d.open({ title: 'Open', filters }),
        typedNone: await d.save({ title: 'Save', defaultPath: 'out', filters }),
        typedOther: await d.save({ title: 'Save', defaultPath: 'out', filters }),
        typedDot: await d.save({ title: 'Save', defaultPath: 'out', filters }),
        typedOwn: await d.save({ title: 'Save', defaultPath: 'out', filters }),
        cancelled: await d.save({ title: 'Save', filters }),
        reveal: await window.__PELLORIN__.opener.revealItemInDir('/data/in.csv').then(() => 'shown', (e) => e),
        badScheme: await window.__PELLORIN__.opener.openUrl('file:///etc/passwd').then(() => 'opened', (e) => e),
      };
    });
    assert.deepEqual(result, {
      open: '/data/in.csv',
      typedNone: '/data/out.csv',
      typedOther: '/data/out.json.csv',
      typedDot: '/data/Run 1.5 bar.csv',
      typedOwn: '/data/out.csv',
      cancelled: null,
      reveal: 'no file manager',
      badScheme: 'opening file:///etc/passwd is not allowed',
    });
  });

  test('closing the main window is cancelled and each request reaches the listener', async () => {
    await main.evaluate(async () => {
      // With unsaved changes the page's own close flow asks instead of closing.
      await window.__pellorin.started();
      window.__pellorin.stores.workspaceModified.set(true);
      window.__closes = [];
      await window.__PELLORIN__.event.listen('app-close-requested', (e) => window.__closes.push(e.payload));
    });
    assert.deepEqual(await host.post('/__test/close/main'), { closed: false });
    assert.deepEqual(await host.post('/__test/close/main'), { closed: false });
    await main.waitForFunction(() => window.__closes.length === 2);
    assert.deepEqual(await main.evaluate(() => window.__closes), [null, null]);
    await main.getByRole('dialog', { name: 'Unsaved Changes' }).waitFor();
  });

  test('close_app ends the host with exit code 0', async () => {
    await main.evaluate(() => { window.__PELLORIN__.invoke('close_app').catch(() => {}); });
    assert.equal(await host.exited, 0);
  });
});

test('closing a main window whose page never listens ends the program', async () => {
  const host = await startHost();
  try {
    await host.post('/__test/close/main').catch(() => {});
    assert.equal(await host.exited, 0);
  } finally {
    await host.stop();
  }
});
