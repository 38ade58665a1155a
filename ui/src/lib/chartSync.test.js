import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createFakeBridge } from '../testing/fakeBridge.js';

// Window events: every emit reaches every window's listeners, as the host does.
const fake = createFakeBridge();
const sent = [];
let failSend = false;
let bridgePresent = true;
vi.mock('./bridge.js', () => ({
  hasBridge: () => bridgePresent,
  listen: (e, h) => fake.listen(e, h),
  emit: async (event, payload) => {
    if (failSend) throw 'refused';
    sent.push([event, payload]);
    fake.emitToPage(event, payload);
  },
}));

let sync;
let stores;
beforeEach(async () => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  fake.reset();
  sent.length = 0;
  failSend = false;
  bridgePresent = true;
  vi.resetModules();
  stores = await import('../stores/chartStore.js');
  sync = await import('./chartSync.js');
  sync.initChartSync();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const points = (...ts) => ts.map((timestamp) => ({ address: 1, value: timestamp, formatted_value: String(timestamp), timestamp }));

describe('register data batches', () => {
  // A pop-out shows the chart of session s1.
  beforeEach(() => sync.answerSyncRequest({ chartId: 'monitoring_s1' }, stores));

  test('calls within 50 ms of each other leave as one batch with the latest list per job id', async () => {
    sync.broadcastRegisterData('s1_1', points(1));
    await vi.advanceTimersByTimeAsync(30);
    sync.broadcastRegisterData('s1_2', points(2));
    await vi.advanceTimersByTimeAsync(30);
    sync.broadcastRegisterData('s1_1', points(1, 3));
    await vi.advanceTimersByTimeAsync(49);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual([
      ['chart-register-data-sync-batch', {
        updates: [{ jobId: 's1_1', data: points(1, 3), whole: false }, { jobId: 's1_2', data: points(2), whole: false }],
      }],
    ]);
  });

  test('later batches carry only the points not sent before', async () => {
    sync.broadcastRegisterData('s1_1', points(1, 2));
    sync.broadcastRegisterData('s1_2', points(5));
    await vi.advanceTimersByTimeAsync(50);
    // A late point (time 0) counts as new too; an unchanged list is left out.
    sync.broadcastRegisterData('s1_1', points(1, 2, 3, 0));
    sync.broadcastRegisterData('s1_2', points(5));
    await vi.advanceTimersByTimeAsync(50);
    expect(sent[1][1].updates).toEqual([{ jobId: 's1_1', data: points(3, 0), whole: false }]);
  });

  test('a failed send is logged, the batch dropped, and the next one carries the whole lists', async () => {
    sync.broadcastRegisterData('s1_1', points(1));
    await vi.advanceTimersByTimeAsync(50);
    failSend = true;
    sync.broadcastRegisterData('s1_1', points(1, 2));
    await vi.advanceTimersByTimeAsync(50);
    expect(console.error).toHaveBeenCalledWith('Failed to broadcast register data batch:', 'refused');
    failSend = false;
    sync.broadcastRegisterData('s1_1', points(1, 2, 3));
    await vi.advanceTimersByTimeAsync(50);
    expect(sent.map(([, p]) => p.updates)).toEqual([
      [{ jobId: 's1_1', data: points(1), whole: false }],
      [{ jobId: 's1_1', data: points(1, 2, 3), whole: false }],
    ]);
  });

  test('points go only to charts a pop-out follows, from its sync request until its window closes', async () => {
    sync.broadcastRegisterData('s2_1', points(1));
    await vi.advanceTimersByTimeAsync(50);
    expect(sent).toEqual([]);
    stores.registerData.set({ s2_1: points(1, 2) });
    sync.answerSyncRequest({ chartId: 'monitoring_s2' }, stores);
    await vi.advanceTimersByTimeAsync(50);
    sync.broadcastRegisterData('s2_1', points(1, 2, 3));
    await vi.advanceTimersByTimeAsync(50);
    sync.stopFollowing('monitoring_s2');
    sync.broadcastRegisterData('s2_1', points(1, 2, 3, 4));
    await vi.advanceTimersByTimeAsync(50);
    expect(sent.map(([, p]) => p.updates)).toEqual([
      [{ jobId: 's2_1', data: points(1, 2), whole: true }],
      [{ jobId: 's2_1', data: points(3), whole: false }],
    ]);
  });

  test('without the host bridge nothing is sent', async () => {
    bridgePresent = false;
    sync.initChartSync();
    sync.broadcastRegisterData('s1_1', points(1));
    await sync.broadcastChartConfig('c', []);
    await sync.requestInitialSync('c');
    await vi.advanceTimersByTimeAsync(100);
    expect(sent).toEqual([]);
  });
});

describe('sync request answer', () => {
  test('the chart series list at once, the session\'s register data lists in one batch after', async () => {
    const series = [{ id: 'series_1', job_id: 's1_1' }];
    stores.registerData.set({ s1_1: points(1), s2_5: points(2), s10_1: points(3) });
    stores.chartData.set({ monitoring_s1: series, other: [] });
    await sync.answerSyncRequests(stores);
    await sync.requestInitialSync('monitoring_s1');
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.map(([e]) => e)).toEqual(['chart-request-sync', 'chart-config-sync']);
    expect(sent[1][1]).toEqual({ chartId: 'monitoring_s1', config: series });
    await vi.advanceTimersByTimeAsync(50);
    expect(sent[2]).toEqual(['chart-register-data-sync-batch', {
      updates: [{ jobId: 's1_1', data: points(1), whole: true }],
    }]);
    // A later write to the same job id within the wait keeps the list whole.
    await sync.requestInitialSync('monitoring_s1');
    sync.broadcastRegisterData('s1_1', points(1, 4));
    await vi.advanceTimersByTimeAsync(50);
    expect(sent.at(-1)[1].updates[0]).toEqual({ jobId: 's1_1', data: points(1, 4), whole: true });
  });

  test('an unknown chart id gets the register data only', async () => {
    stores.registerData.set({ nobody_1: points(1) });
    await sync.answerSyncRequests(stores);
    await sync.requestInitialSync('monitoring_nobody');
    await vi.advanceTimersByTimeAsync(50);
    expect(sent.map(([e]) => e)).toEqual(['chart-request-sync', 'chart-register-data-sync-batch']);
  });
});

describe('jobBelongsToChart', () => {
  test.each([
    ['s1_100', 'monitoring_s1', true],
    ['s1_100', 'monitoring_s11', false],
    ['s11_100', 'monitoring_s1', false],
    ['xs1_100', 'monitoring_s1', false],
    ['s1', 'monitoring_s1', false],
    ['s1_100', 'main', false],
    ['main_100', 'main', false],
    [undefined, 'monitoring_s1', false],
  ])('%j in chart %j: %s', (jobId, chartId, belongs) => expect(sync.jobBelongsToChart(jobId, chartId)).toBe(belongs));
});
