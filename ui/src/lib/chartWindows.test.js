import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

// Pop-out windows as the host makes them: a handle per label, whose
// lifecycle notifications the test fires by hand.
const created = [];
const sent = [];
vi.mock('./bridge.js', () => ({
  hasBridge: () => true,
  listen: async () => () => {},
  emit: async (event, payload) => sent.push([event, payload]),
  createWebviewWindow: (label, options) => {
    const handlers = new Map();
    const handle = {
      label,
      options,
      setFocus: vi.fn(async () => {}),
      once: (name, handler) => handlers.set(name, handler),
      fire: (name, payload) => handlers.get(name)?.(payload),
    };
    created.push(handle);
    return handle;
  },
}));

let windows;
beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  created.length = 0;
  sent.length = 0;
  vi.resetModules();
  (await import('./chartSync.js')).initChartSync();
  windows = await import('./chartWindows.js');
});
afterEach(() => vi.restoreAllMocks());

const open = (chartId, title = 'Tank - Holding Registers 0-9') =>
  windows.openChartWindow({ chartId, title, timeWindow: 300, maxDataPoints: 1000, leftAxisLabel: 'Value' });

describe('pop-outs follow what they show', () => {
  test('a new title of its chart is sent once; other windows and unchanged titles send nothing', async () => {
    await open('monitoring_s1');
    const titles = { monitoring_s1: 'Tank - Holding Registers 0-9' };
    const retitle = () => windows.retitleChartWindows((chartId, title) => titles[chartId] ?? title);
    retitle();
    expect(sent).toEqual([]);
    titles.monitoring_s1 = 'Tank - Holding Registers 2-11';
    retitle();
    retitle();
    expect(sent).toEqual([['chart-popout-update', { chartId: 'monitoring_s1', title: 'Tank - Holding Registers 2-11' }]]);
  });

  test('a resumed session\'s chart goes on in the same window, which is then found under the new chart id', async () => {
    const first = await open('monitoring_s1');
    await windows.moveChartWindow('monitoring_s1', 'monitoring_s2');
    expect(sent).toEqual([['chart-popout-update', { chartId: 'monitoring_s1', newChartId: 'monitoring_s2' }]]);
    expect(await open('monitoring_s2')).toBe(first);
    expect(first.setFocus).toHaveBeenCalledTimes(1);
    expect(created).toHaveLength(1);

    // Its title follows the new session from now on; closed, it is forgotten.
    windows.retitleChartWindows((chartId) => (chartId === 'monitoring_s2' ? 'Tank - Holding Registers 5-14' : 'stale'));
    expect(sent.at(-1)).toEqual(['chart-popout-update', { chartId: 'monitoring_s2', title: 'Tank - Holding Registers 5-14' }]);
    first.fire('destroyed');
    await open('monitoring_s2');
    expect(created).toHaveLength(2);
  });
});
