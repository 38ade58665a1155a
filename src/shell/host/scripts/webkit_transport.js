// Desktop transport: calls go to the window's own WebKit message handler,
// which answers a JSON envelope {ok, value} or {ok: false, error}.
// The host puts this window's label, as a JSON string, in place of the marker.
(() => {
  const handler = window.webkit?.messageHandlers?.pellorin;
  if (!handler) return;
  window.__PELLORIN_TRANSPORT__ = {
    label: @LABEL@,
    call(op, args) {
      return handler.postMessage(JSON.stringify({ op, args })).then((reply) => {
        const answer = JSON.parse(reply);
        if (answer.ok) return answer.value;
        throw answer.error;
      });
    },
  };
})();
