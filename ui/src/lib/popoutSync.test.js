import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { createFakeBridge } from '../testing/fakeBridge.js';

const fake = createFakeBridge();
const sent = [];
const closeWindow = vi.fn(async () => {});
vi.mock('./bridge.js', () => ({
  hasBridge: () => true,
  listen: (e, h) => fake.listen(e, h),
  emit: async (event, payload) => sent.push([event, payload]),
  getCurrentWindow: () => ({ close: closeWindow }),
}));

let popout;
let stores;
beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  fake.reset();
  sent.length = 0;
  vi.resetModules();
  stores = await import('../stores/chartStore.js');
  popout = await import('./popoutSync.js');
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('readPopoutQuery', () => {
  const defaults = { chartId: 'default', title: 'Real-time Chart', timeWindow: 300, maxDataPoints: 1000, leftAxisLabel: 'Value' };
  test.each([
    ['nothing given', '', defaults],
    ['empty chart id', '?chartId=', defaults],
    ['all given, texts decoded', '?chartId=monitoring_s%201&title=Boiler%20(10.0.0.5%3A502)&timeWindow=60&maxDataPoints=500&leftAxisLabel=%C2%B0C',
      { chartId: 'monitoring_s 1', title: 'Boiler (10.0.0.5:502)', timeWindow: 60, maxDataPoints: 500, leftAxisLabel: '°C' }],
    ['numbers that are no whole positive number', '?timeWindow=abc&maxDataPoints=0', defaults],
    ['a negative time window', '?timeWindow=-5&maxDataPoints=-1', defaults],
    ['a number with trailing text', '?timeWindow=120s', { ...defaults, timeWindow: 120 }],
  ])('%s', (_, search, query) => expect(popout.readPopoutQuery(search)).toEqual(query));
});

const at = (...ts) => ts.map((timestamp) => ({ address: 1, value: timestamp, formatted_value: String(timestamp), timestamp }));

describe('withNewPoints', () => {
  const MIN = 60000;
  test.each([
    ['appends new points', at(1, 2), at(3), at(1, 2, 3)],
    ['a point of a held time is not taken again', at(1, 2), at(2, 3), at(1, 2, 3)],
    ['a late point goes to its place', at(1, 3), at(2), at(1, 2, 3)],
    ['a first batch into nothing', undefined, at(5, 6), at(5, 6)],
    ['points older than 5 minutes before the newest go', at(0, MIN), at(5 * MIN + 1), at(MIN, 5 * MIN + 1)],
  ])('%s', (_, held, added, expected) => expect(popout.withNewPoints(held, added)).toEqual(expected));

  test('keeps the newest 1000 points; nothing new returns the held list', () => {
    const held = at(...Array.from({ length: 1000 }, (_, i) => i));
    expect(popout.withNewPoints(held, at(999))).toBe(held);
    const next = popout.withNewPoints(held, at(1000, 1001));
    expect([next.length, next[0].timestamp, next.at(-1).timestamp]).toEqual([1000, 2, 1001]);
  });
});

describe('pop-out stores from window events', () => {
  test('keeps its own session\'s lists and its own chart\'s series, then asks for a copy', async () => {
    vi.useFakeTimers();
    stores.registerData.set({ s1_1: at(0) });
    await popout.startPopoutSync('monitoring_s1', stores);
    expect(sent).toEqual([]);
    fake.emitToPage('chart-register-data-sync-batch', {
      updates: [
        { jobId: 's1_1', data: at(1, 2), whole: true },
        { jobId: 's11_1', data: at(1), whole: true },
        { jobId: 's1_2', data: at(5), whole: false },
      ],
    });
    expect(get(stores.registerData)).toEqual({ s1_1: at(1, 2), s1_2: at(5) });
    fake.emitToPage('chart-register-data-sync-batch', { updates: [{ jobId: 's1_1', data: at(3), whole: false }] });
    expect(get(stores.registerData).s1_1).toEqual(at(1, 2, 3));
    const before = get(stores.registerData);
    fake.emitToPage('chart-register-data-sync-batch', { updates: [{ jobId: 's2_1', data: [], whole: true }] });
    expect(get(stores.registerData)).toBe(before);

    fake.emitToPage('chart-config-sync', { chartId: 'monitoring_s2', config: [{ id: 'x' }] });
    fake.emitToPage('chart-config-sync', { chartId: 'monitoring_s1', config: [{ id: 'mine' }] });
    expect(get(stores.chartData)).toEqual({ monitoring_s1: [{ id: 'mine' }] });

    await vi.advanceTimersByTimeAsync(100);
    expect(sent).toEqual([['chart-request-sync', { chartId: 'monitoring_s1' }]]);
  });
});

describe('a pop-out whose session resumed or moved', () => {
  const series = (sessionId, address) => ({ id: `series_${address}`, job_id: `${sessionId}_${address}`, register_address: address, label: 'Flow' });

  test('follows the chart the main window names, with the same series, and takes its title', async () => {
    vi.useFakeTimers();
    const shown = vi.fn();
    stores.chartData.set({ monitoring_s1: [series('s1', 100)] });
    stores.registerData.set({ s1_100: at(1, 2) });
    await popout.startPopoutSync('monitoring_s1', stores, shown);
    await vi.advanceTimersByTimeAsync(100);
    sent.length = 0;

    fake.emitToPage('chart-popout-update', { chartId: 'monitoring_s9', newChartId: 'monitoring_s10', title: 'Not mine' });
    expect(shown).not.toHaveBeenCalled();
    fake.emitToPage('chart-popout-update', { chartId: 'monitoring_s1', newChartId: 'monitoring_s2' });
    // The chart finds the same series under either id until it takes the new one.
    expect(get(stores.chartData)).toEqual({ monitoring_s1: [series('s2', 100)], monitoring_s2: [series('s2', 100)] });
    expect(get(stores.registerData)).toEqual({});
    expect(shown).toHaveBeenLastCalledWith({ chartId: 'monitoring_s2' });
    expect(sent).toEqual([['chart-request-sync', { chartId: 'monitoring_s2' }]]);

    // From now on it keeps the new session's lists and its chart's series.
    fake.emitToPage('chart-register-data-sync-batch', {
      updates: [{ jobId: 's1_100', data: at(3), whole: false }, { jobId: 's2_100', data: at(4), whole: true }],
    });
    expect(get(stores.registerData)).toEqual({ s2_100: at(4) });
    fake.emitToPage('chart-config-sync', { chartId: 'monitoring_s1', config: [] });
    fake.emitToPage('chart-config-sync', { chartId: 'monitoring_s2', config: [series('s2', 101)] });
    expect(get(stores.chartData)).toEqual({ monitoring_s2: [series('s2', 101)] });

    fake.emitToPage('chart-popout-update', { chartId: 'monitoring_s1', title: 'Old' });
    fake.emitToPage('chart-popout-update', { chartId: 'monitoring_s2', title: 'Tank - Holding Registers 2-11' });
    expect(shown).toHaveBeenCalledTimes(2);
    expect(shown).toHaveBeenLastCalledWith({ title: 'Tank - Holding Registers 2-11' });
  });

  test('closes its window when told to for the chart it shows now, not for the one it left', async () => {
    closeWindow.mockClear();
    await popout.startPopoutSync('monitoring_s1', stores);
    fake.emitToPage('chart-popout-update', { chartId: 'monitoring_s1', newChartId: 'monitoring_s2' });
    fake.emitToPage('chart-popout-update', { chartId: 'monitoring_s1', close: true });
    expect(closeWindow).not.toHaveBeenCalled();
    fake.emitToPage('chart-popout-update', { chartId: 'monitoring_s2', close: true });
    expect(closeWindow).toHaveBeenCalledTimes(1);
  });
});
