// Test-host transport: calls are POSTed to /__pellorin/call, events arrive on
// the server-sent event stream /__pellorin/events. A page's window label is
// its "__label" query parameter ("main" when absent). The host takes POSTs
// only with an application/json body.
//
// The stream and the answers travel apart, so an answer could overtake an
// event sent before it: each answer names the id of the last event sent to
// this window before it ("events"), and is taken only once the stream has
// brought that far (or after STREAM_WAIT_MS, should the stream have lost
// events while it reconnected).
(() => {
  const STREAM_WAIT_MS = 10000;
  const label = new URLSearchParams(location.search).get('__label') || 'main';
  const query = '?label=' + encodeURIComponent(label);
  let opened;
  const ready = new Promise((resolve) => (opened = resolve));
  let stream = 0; // the serial of the window whose events the stream brings
  let reached = 0;
  const waiting = new Set();
  const arrived = (e) => {
    reached = Math.max(reached, Number(e.lastEventId) || 0);
    for (const check of waiting) check();
  };
  const streamReached = (id) =>
    new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        waiting.delete(check);
        resolve();
      };
      const check = () => reached >= id && done();
      const timer = setTimeout(done, STREAM_WAIT_MS);
      waiting.add(check);
      check();
    });
  const source = new EventSource('/__pellorin/events' + query);
  source.addEventListener('start', (e) => {
    // A window made anew under this label numbers its events afresh.
    const serial = JSON.parse(e.data);
    if (serial !== stream) reached = 0;
    stream = serial;
    arrived(e);
    opened();
  });
  source.addEventListener('error', () => {
    // Refused for good (a closed window's 404; also the host's stream cap
    // or a foreign origin): the browser does not try again. The calls go on
    // rather than wait for ever; the host refuses those of a closed window.
    if (source.readyState === EventSource.CLOSED) opened();
  });
  source.addEventListener('pellorin', (e) => {
    window.__PELLORIN__?._deliver([JSON.parse(e.data)]);
    arrived(e);
  });
  source.addEventListener('pellorin-close', (e) => {
    arrived(e);
    window.__PELLORIN__._closeRequested().finally(() =>
      fetch('/__pellorin/closed' + query + '&serial=' + stream, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: 'null',
      }),
    );
  });
  window.__PELLORIN_TRANSPORT__ = {
    label,
    async call(op, args) {
      await ready;
      const response = await fetch('/__pellorin/call' + query, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ op, args }),
      });
      const answer = await response.json();
      if (answer.stream === stream && answer.events > reached) await streamReached(answer.events);
      if (answer.ok) return answer.value;
      throw answer.error;
    },
  };
})();
