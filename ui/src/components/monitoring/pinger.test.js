import { describe, expect, test } from 'vitest';
import { createPinger } from './pinger.js';

describe('latency pings', () => {
  function setup(answer = { success: true, latency_ms: 3 }) {
    let clock = 0;
    const calls = [];
    const results = [];
    let release;
    const pinger = createPinger({
      ping: (ip, port) => {
        calls.push(`${ip}:${port}`);
        return typeof answer === 'function' ? answer() : new Promise((r) => (release = () => r(answer)));
      },
      onStart: () => {},
      onResult: (r) => results.push(r),
      now: () => clock,
    });
    return { pinger, calls, results, tick: (ms) => (clock += ms), release: () => release() };
  }

  test('at most one ping per 5 s to the same device, however often the view refreshes', async () => {
    const { pinger, calls, results, tick, release } = setup();
    const first = pinger.maybePing('127.0.0.1', 502);
    for (let i = 0; i < 10; i++) await pinger.maybePing('127.0.0.1', 502); // in flight
    release();
    await first;
    for (let i = 0; i < 49; i++) {
      tick(100);
      await pinger.maybePing('127.0.0.1', 502);
    }
    expect(calls).toHaveLength(1);
    expect(results).toEqual([{ latency: 3, failed: false, error: null }]);
    tick(100);
    pinger.maybePing('127.0.0.1', 502);
    expect(calls).toHaveLength(2);
  });

  test('another device is pinged at once', async () => {
    const { pinger, calls, release } = setup();
    const first = pinger.maybePing('127.0.0.1', 502);
    release();
    await first;
    pinger.maybePing('127.0.0.2', 502);
    expect(calls).toEqual(['127.0.0.1:502', '127.0.0.2:502']);
  });

  test.each([
    [() => Promise.resolve({ success: false, error: 'Host unreachable' }), 'Host unreachable'],
    [() => Promise.resolve({ success: false }), 'Ping failed'],
    [() => Promise.reject(new Error('Ping failed: boom')), 'Ping failed: boom'],
  ])('a failed ping clears the latency', async (answer, error) => {
    const { pinger, results } = setup(answer);
    await pinger.maybePing('127.0.0.1', 502);
    expect(results).toEqual([{ latency: null, failed: true, error }]);
  });
});
