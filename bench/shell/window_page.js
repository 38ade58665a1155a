// Benchmark page script for the main window, run by bench/shell/window_bench.mjs
// in the desktop program and, as the anchor, in Chromium against the test
// host. It prints "BENCH ..." lines: markers around the phases whose CPU the
// runner measures (the program only), and the click-to-painted time of three
// dialogs. The runner puts the mode ("window" or "chromium") and the fake
// device's port in place of the two @ names.
(() => {
  const MODE = '@MODE@';
  const PORT = Number('@PORT@');
  if (location.pathname !== '/index.html') return;
  window.__PELLORIN_TEST__ = true;

  const log = (line) => console.log(`BENCH ${line}`);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // Resolves once check() holds, looked at after every change of the page.
  const when = (check) =>
    new Promise((resolve) => {
      if (check()) return resolve();
      const observer = new MutationObserver(() => {
        if (!check()) return;
        observer.disconnect();
        resolve();
      });
      observer.observe(document.body, { childList: true, subtree: true, attributes: true });
    });
  // The frame after the one that drew the change has begun: it is on screen.
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const byText = (selector, text) => [...document.querySelectorAll(selector)].find((el) => el.textContent.trim() === text);
  const menuItem = (title) =>
    [...document.querySelectorAll('[role=menuitem]')].find((el) => el.querySelector('span span')?.textContent === title);
  const dialogTitled = (title) =>
    [...document.querySelectorAll('[role=dialog]')].find((d) => d.textContent.includes(title));
  const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));

  async function phase(name, ms) {
    log(`${name}-start`);
    await sleep(ms);
    log(`${name}-end`);
  }

  // Click on the control that opens the dialog, to the frame that shows it.
  async function clickToPainted(control, title) {
    const t0 = performance.now();
    control().click();
    await when(() => dialogTitled(title));
    await painted();
    const ms = performance.now() - t0;
    escape();
    await when(() => !dialogTitled(title));
    await painted();
    return ms;
  }

  const dialogs = [
    {
      name: 'add-device',
      title: 'Add Device Manually',
      async open() {
        byText('button', 'New').click();
        await when(() => menuItem('Add Device'));
        return clickToPainted(() => menuItem('Add Device'), this.title);
      },
    },
    {
      name: 'session-settings',
      title: 'Session Settings',
      open() {
        return clickToPainted(() => document.querySelector('button[title="Session Settings"]'), this.title);
      },
    },
    {
      name: 'register-configuration',
      title: 'Configure Register',
      open() {
        return clickToPainted(() => document.querySelector('button[title="Configure scaling and label"]'), this.title);
      },
    },
  ];

  async function startSession(count, interval) {
    const request = {
      ip: '127.0.0.1', port: PORT, device_id: 1, reg_type: 'holding_registers', start_address: 0,
      count, interval_ms: interval, address_offset: 0, device_name: 'Bench',
    };
    const session = await window.__pellorin.backendApi.startMonitoring(request);
    await when(() => document.querySelector(`[data-index="${count - 1}"]`));
    return session;
  }

  async function chartAndShow(indexes) {
    for (const i of indexes) {
      document.querySelector(`[data-index="${i}"] button[title="Add to chart"]`).click();
      await when(() => document.querySelector(`[data-index="${i}"] button[title="Remove from chart"]`));
    }
    const show = byText('button', 'Show');
    if (show) show.click();
    await when(() => document.querySelector('canvas'));
  }

  async function run() {
    await when(() => window.__pellorin && byText('h1', 'Welcome to Pellorin'));
    await window.__pellorin.started();
    await sleep(3000);
    if (MODE === 'window') await phase('idle', 20000);

    await startSession(10, 1000);
    await chartAndShow([0, 1, 2]);
    await sleep(3000);
    if (MODE === 'window') await phase('live', 20000);

    const rounds = 10;
    const times = Object.fromEntries(dialogs.map((d) => [d.name, []]));
    for (let round = 0; round < rounds; round++) {
      for (const dialog of dialogs) {
        times[dialog.name].push(await dialog.open());
        await sleep(300);
      }
    }
    const at = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    for (const [name, list] of Object.entries(times)) {
      const sorted = [...list].sort((a, b) => a - b);
      log(`dialog ${name} p50-ms ${at(sorted, 0.5).toFixed(0)} p95-ms ${at(sorted, 0.95).toFixed(0)}`);
    }

    if (MODE === 'window') {
      await startSession(125, 100);
      await chartAndShow([0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110]);
      await sleep(3000);
      await phase('fast', 20000);
    }
    log('done');
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run);
  else run();
})();
