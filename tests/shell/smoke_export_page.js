// Runs in the main window of the export smoke test: the chart view with one
// series, its export buttons placed for the test's real clicks ("SMOKE at
// ..." lines of page coordinates). It tells the test of every press the page
// takes, of every toast it shows and of when the last one has left.
(() => {
  if (location.pathname !== '/index.html') return;
  window.__PELLORIN_TEST__ = true;
  const untilTrue = async (check) => {
    while (!check()) await new Promise((r) => setTimeout(r, 20));
  };
  const centre = (el) => {
    const r = el.getBoundingClientRect();
    return `${Math.round(r.x + r.width / 2)} ${Math.round(r.y + r.height / 2)}`;
  };
  const button = (name) => document.querySelector(`button[aria-label="${name}"]`);
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

  window.addEventListener('pointerdown', (e) => {
    console.log(`SMOKE pointerdown ${e.target.closest('button')?.title || e.target.tagName}`);
  }, true);
  // A press whose release something else took is clicked on a parent.
  window.addEventListener('click', (e) => {
    console.log(`SMOKE clicked ${e.target.closest('button')?.title || e.target.tagName}`);
  }, true);
  const start = async () => {
    await untilTrue(() => window.__pellorin);
    await window.__pellorin.started();
    const { stores } = window.__pellorin;
    // A toast lies over the chart's tools until it leaves: "SMOKE toasts
    // gone after <toast>" tells the test the tools can be pressed again. It
    // names the last toast shown, so a wait for one toast's leaving never
    // takes a line left by an earlier one.
    const shown = new Set();
    let last = '';
    stores.notifications.subscribe((list) => {
      for (const toast of list.filter((t) => !shown.has(t.id))) {
        shown.add(toast.id);
        last = `${toast.title}: ${toast.message}`;
        console.log(`SMOKE toast ${last}`);
      }
      const left = last;
      if (list.length === 0 && left) painted().then(() => console.log(`SMOKE toasts gone after ${left}`));
    });
    stores.registerData.set({ smoke_1: [{ address: 1, value: 7, formatted_value: '7', timestamp: Date.now() }] });
    stores.chartData.set({
      main: [{ id: 'series_1', job_id: 'smoke_1', register_address: 1, label: 'Smoke', color: '#3B82F6', axis: 'Left', visible: true }],
    });
    stores.currentView.set('realtime-chart');
    await untilTrue(() => button('Export as CSV'));
    await painted();
    console.log(`SMOKE at png ${centre(button('Export as PNG'))} csv ${centre(button('Export as CSV'))}`);
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
