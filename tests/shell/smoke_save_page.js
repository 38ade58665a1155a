// Runs in the main window of the save-dialog smoke tests: a changed workspace
// without a file is saved, which opens the real save dialog; the test answers
// it. How it is saved is "@WAY@": "save" by Ctrl+S's event; "close" by the
// back end's close event, pressing "Save and Close" every time the
// unsaved-changes dialog shows; "close-failing" the same way, into the file
// "gone/plant.json" of the test's folder, which has no folder "gone": the
// failure shown is answered with "Cancel", and "Save and Close" pressed
// when the next close asks. Console lines (standard output) tell the test
// what the page saw.
(() => {
  const b = window.__PELLORIN__;
  if (!b || location.pathname !== '/index.html') return;
  // Runs before the page's modules: lets this script reach the page's stores.
  window.__PELLORIN_TEST__ = true;
  const untilTrue = async (check) => {
    while (!check()) await new Promise((r) => setTimeout(r, 20));
  };
  const button = (text) => [...document.querySelectorAll('button')].find((el) => el.textContent.trim() === text);
  const saveAndClose = () => button('Save and Close');
  const saveOnEveryClose = async () => {
    await b.event.emit('app-close-requested', null);
    for (let asked = 1; ; asked += 1) {
      await untilTrue(saveAndClose);
      saveAndClose().click();
      console.log(`SMOKE save-and-close ${asked}`);
      await untilTrue(() => !saveAndClose());
    }
  };
  const saveFailing = async (stores) => {
    stores.currentWorkspacePath.set('@DIR@/gone/plant.json');
    await b.event.emit('app-close-requested', null);
    await untilTrue(saveAndClose);
    saveAndClose().click();
    const failure = () => document.querySelector('[role=dialog] [role=alert]');
    await untilTrue(failure);
    let modified;
    stores.workspaceModified.subscribe((v) => (modified = v))();
    console.log(`SMOKE save-failed ${failure().textContent.trim()} | modified ${modified}`);
    button('Cancel').click();
    await untilTrue(() => !saveAndClose());
    console.log('SMOKE cancelled');
    await untilTrue(saveAndClose);
    console.log(`SMOKE asked-again ${failure() ? 'with' : 'without'} a failure`);
    saveAndClose().click();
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
    stores.workspaceModified.set(true);
    if ('@WAY@' === 'close') return saveOnEveryClose();
    if ('@WAY@' === 'close-failing') return saveFailing(stores);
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
