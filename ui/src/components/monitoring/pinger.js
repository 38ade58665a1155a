// The monitoring view's latency: one ping in flight at most, and at most one
// every PING_GAP_MS to the same device, however often the view refreshes.
export const PING_GAP_MS = 5000;

export function createPinger({ ping, onStart, onResult, now = () => Date.now() }) {
  let inFlight = false;
  let lastTarget = null;
  let lastStart = -Infinity;

  return {
    async maybePing(ip, port) {
      const target = `${ip}:${port}`;
      if (inFlight) return;
      if (target === lastTarget && now() - lastStart < PING_GAP_MS) return;
      inFlight = true;
      lastTarget = target;
      lastStart = now();
      onStart();
      let result;
      try {
        const answer = await ping(ip, port);
        result = answer?.success
          ? { latency: answer.latency_ms, failed: false, error: null }
          : { latency: null, failed: true, error: answer?.error || 'Ping failed' };
      } catch (error) {
        result = { latency: null, failed: true, error: error?.message ?? String(error) };
      }
      inFlight = false;
      onResult(result);
    },
  };
}
