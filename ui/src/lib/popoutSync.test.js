import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { createFakeBridge } from '../testing/fakeBridge.js';

const fake = createFakeBridge();
const sent = [];
vi.mock('./bridge.js', () => ({
  hasBridge: () => true,
  listen: (e, h) => fake.listen(e, h),
  emit: async (event, payload) => sent.push([event, payload]),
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
  ])('%j in chart %j: %s', (jobId, chartId, belongs) => expect(popout.jobBelongsToChart(jobId, chartId)).toBe(belongs));
});

describe('pop-out stores from window events', () => {
  test('keeps its own session\'s lists and its own chart\'s series, then asks for a copy', async () => {
    vi.useFakeTimers();
    stores.registerData.set({ s1_1: ['old'] });
    await popout.startPopoutSync('monitoring_s1');
    expect(sent).toEqual([]);
    fake.emitToPage('chart-register-data-sync-batch', {
      updates: [{ jobId: 's1_1', data: ['new'] }, { jobId: 's11_1', data: ['other'] }, { jobId: 's1_2', data: ['b'] }],
    });
    expect(get(stores.registerData)).toEqual({ s1_1: ['new'], s1_2: ['b'] });
    const before = get(stores.registerData);
    fake.emitToPage('chart-register-data-sync-batch', { updates: [{ jobId: 's2_1', data: [] }] });
    expect(get(stores.registerData)).toBe(before);

    fake.emitToPage('chart-config-sync', { chartId: 'monitoring_s2', config: [{ id: 'x' }] });
    fake.emitToPage('chart-config-sync', { chartId: 'monitoring_s1', config: [{ id: 'mine' }] });
    expect(get(stores.chartData)).toEqual({ monitoring_s1: [{ id: 'mine' }] });

    await vi.advanceTimersByTimeAsync(100);
    expect(sent).toEqual([['chart-request-sync', { chartId: 'monitoring_s1' }]]);
  });
});
