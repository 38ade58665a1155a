import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createRefreshSchedule } from './refreshSchedule.js';

describe('chart refresh schedule', () => {
  let runs;
  let schedule;
  beforeEach(() => {
    vi.useFakeTimers();
    runs = [];
    schedule = createRefreshSchedule(() => runs.push(Date.now()), 100, () => Date.now());
  });
  afterEach(() => {
    schedule.stop();
    vi.useRealTimers();
  });

  // Each case: request times (ms from the start) and the times refreshes run.
  test.each([
    ['a first request runs at once', [0], [0]],
    ['requests in one burst run once', [0, 0, 0], [0]],
    ['a request sooner than 100 ms after a run waits for the gap', [0, 30], [0, 100]],
    ['requests while one waits are served by it', [0, 30, 60, 90], [0, 100]],
    ['a request after the gap runs at once', [0, 150], [0, 150]],
    ['a steady 100 ms stream runs with every request', [0, 100, 200, 300], [0, 100, 200, 300]],
    ['a late stream keeps the gap', [0, 95, 190, 285], [0, 100, 200, 300]],
  ])('%s', async (_, requests, expected) => {
    const start = Date.now();
    for (const at of requests) {
      // Requests of the same time come in one task, before any timer runs.
      if (start + at > Date.now()) await vi.advanceTimersByTimeAsync(start + at - Date.now());
      schedule.request();
    }
    await vi.advanceTimersByTimeAsync(500);
    expect(runs.map((t) => t - start)).toEqual(expected);
  });

  test('a refresh due at once runs right after the task that asked for it, before any timer', async () => {
    const order = [];
    schedule = createRefreshSchedule(() => order.push('refresh'), 100, () => Date.now());
    setTimeout(() => order.push('timer'), 0);
    schedule.request();
    order.push('rest of the task');
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(['rest of the task', 'refresh', 'timer']);
  });

  test('stop drops a waiting refresh', async () => {
    schedule.request();
    schedule.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(runs).toHaveLength(0);
    schedule.request();
    await vi.advanceTimersByTimeAsync(0);
    schedule.request();
    schedule.stop();
    await vi.advanceTimersByTimeAsync(500);
    expect(runs).toHaveLength(1);
  });
});
