// Runs in the main window of the save-dialog smoke test: a workspace without
// a file is saved with Ctrl+S's event, which opens the real save dialog; the
// test answers it. Console lines (standard output) tell the test what the
// page saw.
(() => {
  const b = window.__PELLORIN__;
  if (!b || location.pathname !== '/index.html') return;
  // Runs before the page's modules: lets this script reach the page's stores.
  window.__PELLORIN_TEST__ = true;
  const untilTrue = async (check) => {
    while (!check()) await new Promise((r) => setTimeout(r, 20));
  };
  const start = async () => {
    await untilTrue(() => window.__pellorin);
    await window.__pellorin.started();
    const { stores } = window.__pellorin;
    await stores.workspaceStartupDone;
    await stores.loadWorkspace({
      name: 'Smoke Plant', connections: [], sessions: [], charts: [],
      layout: { sidebar_width: 320, panel_heights: {}, active_tabs: {} },
    });
    const path = () => {
      let value;
      stores.currentWorkspacePath.subscribe((v) => (value = v))();
      return value;
    };
    window.dispatchEvent(new Event('keyboard-save-workspace'));
    console.log('SMOKE save-asked');
    await untilTrue(() => path());
    const current = document.querySelector('[role=group][aria-label="Current workspace"]');
    await untilTrue(() => current.textContent.includes('smoke-save'));
    console.log(`SMOKE saved ${path()} shown ${current.querySelector('[title]').textContent.trim()}`);
  };
  const run = () => start().catch((e) => console.log(`SMOKE failed ${e}`));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run);
  else run();
})();
