// Runs in the main window of the smoke test that looks at the screen: a live
// session of the test's fake device (the test puts its port in), with
// scaling switched on for register 40000. It tells the test where things are
// ("SMOKE at ..." lines of page coordinates), which clicks it took and what a
// click on the row's settings button did.
(() => {
  if (location.pathname !== '/index.html') return;
  window.__PELLORIN_TEST__ = true;
  const untilTrue = async (check) => {
    while (!check()) await new Promise((r) => setTimeout(r, 20));
  };
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return [r.x, r.y, r.width, r.height].map(Math.round).join(' ');
  };
  const centre = (el) => {
    const r = el.getBoundingClientRect();
    return `${Math.round(r.x + r.width / 2)} ${Math.round(r.y + r.height / 2)}`;
  };
  const row = (index = 0) => document.querySelector(`[role=row][data-index="${index}"]`);
  const configDialog = (shown = '40000') =>
    [...document.querySelectorAll('[role=dialog]')].find((d) => d.textContent.includes(`Configure Register ${shown}`));
  const charted = () => Boolean(row().querySelector('button[title="Remove from chart"]'));
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

  // Tells the test which clicks reached the page: the pressed button's title or the element's tag.
  window.addEventListener('pointerdown', (e) => {
    console.log(`SMOKE pointerdown ${e.target.closest('button')?.title || e.target.tagName}`);
  }, true);

  const start = async () => {
    await untilTrue(() => window.__pellorin);
    await window.__pellorin.started();
    await window.__pellorin.backendApi.startMonitoring({
      ip: '127.0.0.1', port: Number('@PORT@'), device_id: 1, reg_type: 'holding_registers', start_address: 0,
      count: 10, interval_ms: 500, address_offset: 0, device_name: 'Look',
    });
    // Scaling switched on and saved in the register's dialog: the menu's text formats are marked.
    await untilTrue(() => row());
    row().querySelector('button[title="Configure scaling and label"]').click();
    await untilTrue(() => configDialog());
    configDialog().querySelector('input[type=checkbox]').click();
    [...configDialog().querySelectorAll('button')].find((b) => b.textContent.trim() === 'Save').click();
    await untilTrue(() => !configDialog());
    await untilTrue(() => row().querySelector('option[value="Hex"]')?.textContent.includes('(incompatible)'));
    // The pause button shows while it has the keyboard focus.
    const pause = document.querySelector('button[aria-label="Disconnect session"]');
    pause.focus();
    await painted();
    console.log(`SMOKE at pause ${box(pause)} select ${centre(row().querySelector('select'))} ` +
      `settings ${centre(row().querySelector('button[title="Configure scaling and label"]'))} ` +
      `heading ${centre([...document.querySelectorAll('h2')].find((h) => h.textContent.trim() === 'Register Values'))}`);

    await untilTrue(() => configDialog() || charted());
    const opened = Boolean(configDialog());
    console.log(`SMOKE settings-click dialog ${opened} charted ${charted()}`);
    if (!opened) return;
    // Register 40001 is not scaled: its dialog shows the check box unticked.
    [...configDialog().querySelectorAll('button')].find((b) => b.textContent.trim() === 'Cancel').click();
    await untilTrue(() => !configDialog());
    row(1).querySelector('button[title="Configure scaling and label"]').click();
    await untilTrue(() => configDialog('40001'));
    await painted();
    console.log(`SMOKE at checkbox ${box(configDialog('40001').querySelector('input[type=checkbox]'))}`);
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
