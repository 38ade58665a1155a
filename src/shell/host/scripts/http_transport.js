// Test-host transport: calls are POSTed to /__pellorin/call, events arrive on
// the server-sent event stream /__pellorin/events. A page's window label is
// its "__label" query parameter ("main" when absent). The host takes POSTs
// only with an application/json body.
(() => {
  const label = new URLSearchParams(location.search).get('__label') || 'main';
  const query = '?label=' + encodeURIComponent(label);
  let opened;
  const ready = new Promise((resolve) => (opened = resolve));
  const source = new EventSource('/__pellorin/events' + query);
  source.onopen = () => opened();
  source.addEventListener('pellorin', (e) => {
    window.__PELLORIN__?._deliver([JSON.parse(e.data)]);
  });
  source.addEventListener('pellorin-close', () => {
    window.__PELLORIN__._closeRequested().finally(() =>
      fetch('/__pellorin/closed' + query, {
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
      if (answer.ok) return answer.value;
      throw answer.error;
    },
  };
})();
