// Page script of the live window benchmark (bench/shell/window_live.mjs) in
// the desktop program, after bench/shell/live_probe.js. Timed stretches of
// 20 s, in this order: the welcome screen at rest; one session of 125 holding
// registers every 100 ms on its monitoring view; the same with the Add Device
// dialog open, then the typing probe in that dialog (@ROUNDS@ rounds); the
// same without the dialog and the session logged to a CSV data logger
// writing into @DIR@. Controls are found by their visible text, labels and
// roles. The runner puts the fake device's port, the folder and the rounds in
// place of the @ names. Prints "BENCH ..." lines:
//   calibrate              the runner moves the pointer; "pointer X Y" is where the page saw it
//   NAME-start, NAME-end   around each timed stretch (see live_probe.js)
//   typing-ready JSON      the centres of the dialog's IP, Port and Name fields (page coordinates)
//   typing-result JSON     each key the page saw: the field it went to, that field's value after it,
//                          the kind of change, and when the change was on screen (epoch ms)
//   failed WHAT            a state not reached in time
//   done
(() => {
  const PORT = Number('@PORT@');
  const DIR = '@DIR@';
  const ROUNDS = Number('@ROUNDS@');
  const STRETCH_MS = Number('@STRETCH_MS@');
  const SETTLE_MS = 3000;
  const KEYS_PER_ROUND = 30;
  if (location.pathname !== '/index.html') return;
  window.__PELLORIN_TEST__ = true;
  const { log, phase } = window.__liveBench;

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const now = () => performance.timeOrigin + performance.now();
  // Resolves with check()'s value once it has one; a state not reached in time ends the run.
  const until = async (check, what, limitMs = 120000) => {
    const end = Date.now() + limitMs;
    for (;;) {
      const value = check();
      if (value) return value;
      if (Date.now() > end) {
        log(`failed ${what}`);
        throw new Error(what);
      }
      await sleep(50);
    }
  };
  // The frame after the one that drew the change has begun: it is on screen.
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const texted = (selector, test) => [...document.querySelectorAll(selector)].find((el) => test(el.textContent.trim()));
  const dialog = () => texted('[role=dialog]', (t) => t.includes('Add Device Manually'));
  const registerTable = () => document.querySelector('[role=table][aria-label="Register values"]');
  // The dialog's field whose label (or accessible name) starts with `label`.
  const field = (label) => {
    const found = [...(dialog()?.querySelectorAll('label') ?? [])].find((l) => l.textContent.trim().startsWith(label));
    const named = () => [...dialog().querySelectorAll('input')].find((i) => i.getAttribute('aria-label')?.startsWith(label));
    return found?.control ?? found?.querySelector('input') ?? (dialog() && named()) ?? null;
  };
  const FIELDS = [
    { name: 'ip', label: 'IP Address', start: '' },
    { name: 'port', label: 'Port', start: '502' },
    { name: 'name', label: 'Device Name', start: '' },
  ];
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;

  async function calibrate() {
    const seen = new Promise((r) => window.addEventListener('mousemove', (e) => r(e), { once: true }));
    log('calibrate');
    const e = await Promise.race([seen, sleep(120000)]);
    if (!e) {
      log('failed the pointer moved over the page');
      throw new Error('calibrate');
    }
    log(`pointer ${e.clientX} ${e.clientY}`);
  }

  async function openAddDevice() {
    (await until(() => texted('button', (t) => t === 'New'), 'the New button')).click();
    (await until(() => texted('[role=menuitem]', (t) => t.startsWith('Add Device')), 'the Add Device entry')).click();
    await until(dialog, 'the Add Device dialog');
    await painted();
  }

  // One round: the fields as the dialog first shows them, their centres to
  // the runner, then every key the page sees until all 30 came and are shown.
  async function typingRound() {
    const inputs = FIELDS.map((f) => field(f.label));
    if (inputs.some((i) => !i)) {
      log('failed the dialog fields');
      throw new Error('fields');
    }
    inputs.forEach((input, i) => {
      setValue.call(input, FIELDS[i].start);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await sleep(1000);
    const keys = [];
    const which = (el) => FIELDS[inputs.indexOf(el)]?.name ?? (el?.tagName?.toLowerCase() ?? 'none');
    const onKey = (e) => keys.push({ key: e.key, field: which(document.activeElement) });
    const onInput = (e) => {
      const key = keys.at(-1);
      if (!key || key.type) return;
      Object.assign(key, { type: e.inputType, in: which(e.target), value: e.target.value });
      painted().then(() => (key.shown = now()));
    };
    window.addEventListener('keydown', onKey, true);
    document.addEventListener('input', onInput, true);
    const centres = Object.fromEntries(
      inputs.map((input, i) => {
        const r = input.getBoundingClientRect();
        return [FIELDS[i].name, [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]];
      }),
    );
    log(`typing-ready ${JSON.stringify(centres)}`);
    const end = Date.now() + 120000;
    const settled = () => keys.length >= KEYS_PER_ROUND && keys.every((k) => !k.type || k.shown);
    while (!settled() && Date.now() < end) await sleep(50);
    window.removeEventListener('keydown', onKey, true);
    document.removeEventListener('input', onInput, true);
    log(`typing-result ${JSON.stringify({ keys, values: Object.fromEntries(inputs.map((input, i) => [FIELDS[i].name, input.value])) })}`);
  }

  async function run() {
    await until(() => window.__pellorin && texted('h1, h2', (t) => t === 'Welcome to Pellorin'), 'the welcome screen');
    const { backendApi, loggerStore, stores } = window.__pellorin;
    await window.__pellorin.started();
    await stores.workspaceStartupDone;
    await calibrate();
    await sleep(SETTLE_MS);
    await phase('welcome', STRETCH_MS);

    const session = await backendApi.startMonitoring({
      ip: '127.0.0.1', port: PORT, device_id: 1, reg_type: 'holding_registers', start_address: 0,
      count: 125, interval_ms: 100, address_offset: 0, device_name: 'Bench',
    });
    // On screen and live: the table's text changes.
    const shown = await until(() => registerTable()?.textContent, 'the register table');
    await until(() => registerTable()?.textContent !== shown, 'the register values changing');
    await sleep(SETTLE_MS);
    await phase('monitoring', STRETCH_MS);

    await openAddDevice();
    await sleep(SETTLE_MS);
    await phase('dialog', STRETCH_MS);
    for (let round = 0; round < ROUNDS; round++) await typingRound();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await until(() => !dialog(), 'the dialog closed');

    await loggerStore.createLogger('bench', {
      enabled: true, format: 'Csv', delimiter: ',', include_timestamp: true, include_date: true,
      include_time: true, include_milliseconds: true, rotation: 'None', base_file_path: DIR,
      filename: 'bench', buffer_size: 65536, auto_flush_interval: { secs: 0, nanos: 100000000 },
    });
    await loggerStore.assignSessionToLogger(session.session_id, 'bench');
    await sleep(SETTLE_MS);
    await phase('logged', STRETCH_MS);
    log('done');
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run);
  else run();
})();
