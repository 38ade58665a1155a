// Runs in the main window of the value-logging close smoke test: a live
// session of 125 holding registers every 500 ms (the fake device on port
// @PORT@) assigned to a JSON data logger writing into @DIR@, in a changed
// workspace whose file is @DIR@/plant.json. Once the page has taken @TAKEN@
// values for the logger, the window is asked to close and the page answers
// "@ANSWER@". It prints what it took up to that answer: "SMOKE taken N in
// T:C,T:C,...", each update's arrival time (ms) and its count of values.
// The page owes values when it answers: from the moment it has taken its
// values, its log calls are held until the answer has begun the close
// ("Save and Close": once the save is answered), then they go.
(() => {
  if (!window.__PELLORIN__ || location.pathname !== '/index.html') return;
  window.__PELLORIN_TEST__ = true;
  const handler = window.webkit.messageHandlers.pellorin;
  const post = handler.postMessage.bind(handler);
  let holding = false;
  const held = [];
  const release = () => {
    holding = false;
    for (const go of held.splice(0)) go();
  };
  const holdingPost = (text) => {
    const { op, args } = JSON.parse(text);
    if (op === 'invoke' && args.command === 'save_workspace') {
      return post(text).then((reply) => {
        release();
        return reply;
      });
    }
    if (!holding || op !== 'invoke' || args.command !== 'log_register_data_batch') return post(text);
    return new Promise((resolve) => held.push(() => resolve(post(text))));
  };
  handler.postMessage = holdingPost;
  const untilTrue = async (check) => {
    while (!check()) await new Promise((r) => setTimeout(r, 20));
  };
  const button = (text) => [...document.querySelectorAll('button')].find((el) => el.textContent.trim() === text);
  const start = async () => {
    if (handler.postMessage !== holdingPost) throw new Error('the log calls cannot be held');
    await untilTrue(() => window.__pellorin);
    await window.__pellorin.started();
    const { stores, backendApi, loggerStore } = window.__pellorin;
    await stores.workspaceStartupDone;
    await stores.loadWorkspace({
      name: 'Smoke Plant', connections: [], sessions: [], charts: [],
      layout: { sidebar_width: 320, panel_heights: {}, active_tabs: {} },
    });
    await loggerStore.createLogger('values', {
      enabled: true, format: 'Json', delimiter: ',', include_timestamp: true, include_date: true,
      include_time: true, include_milliseconds: true, rotation: 'None', base_file_path: '@DIR@',
      filename: 'values', buffer_size: 1048576, auto_flush_interval: { secs: 3600, nanos: 0 },
    });
    const session = await backendApi.startMonitoring({
      ip: '127.0.0.1', port: @PORT@, device_id: 1, reg_type: 'holding_registers', start_address: 0,
      count: 125, interval_ms: 500, address_offset: 0, device_name: 'Smoke',
    });
    await loggerStore.assignSessionToLogger(session.session_id, 'values');
    stores.currentWorkspacePath.set('@DIR@/plant.json');
    stores.workspaceModified.set(true);

    // Every update folded from now on is one the page took for the logger.
    let taken = 0;
    const updates = [];
    let seen;
    let subscribed = false;
    const stop = stores.monitoringSessions.subscribe((list) => {
      const s = list.find((x) => x.session_id === session.session_id);
      // The update already folded when subscribing may be older than the assignment.
      if (!subscribed || !s || s.pollCount === seen) {
        seen = s?.pollCount;
        return;
      }
      seen = s.pollCount;
      if (s.hasError) return;
      updates.push(`${s.lastUpdateTimestamp}:${s.values.length}`);
      taken += s.values.length;
    });
    subscribed = true;
    await untilTrue(() => taken >= @TAKEN@);
    holding = true;
    await window.__PELLORIN__.event.emit('app-close-requested', null);
    await untilTrue(() => button('@ANSWER@') && held.length > 0);
    stop();
    console.log(`SMOKE taken ${taken} in ${updates.join(',')}`);
    button('@ANSWER@').click();
    if ('@ANSWER@' !== 'Save and Close') release();
  };
  const run = () => start().catch((e) => console.log(`SMOKE failed ${e}`));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run);
  else run();
})();
