import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

// Pop-out windows as the host makes them: a handle per label, whose
// lifecycle notifications the test fires by hand.
const created = [];
const sent = [];
// Set, the host refuses to tell the windows' ends (as it does a closed window's page).
let refused = null;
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
      once: async (name, handler) => {
        if (name === 'destroyed' && refused) throw refused;
        handlers.set(name, handler);
        return () => {};
      },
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
  refused = null;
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

describe('window labels', () => {
  const labels = () => created.map((handle) => handle.label);

  test('the chart a window followed away from opens in a window of its own, under a label no window holds', async () => {
    const first = await open('monitoring_s1');
    await windows.moveChartWindow('monitoring_s1', 'monitoring_s2');
    // The same file opened again holds the old session: its chart is asked for.
    const second = await open('monitoring_s1');
    expect(second).not.toBe(first);
    expect(labels()).toEqual(['chart-monitoring_s1', 'chart-monitoring_s1:2']);
    expect(second.options.url).toMatch(/^\/chart-popout\.html\?chartId=monitoring_s1&/);
    expect(await open('monitoring_s2')).toBe(first);
    expect(await open('monitoring_s1')).toBe(second);
    // Once the first is gone its label is free again.
    first.fire('destroyed');
    await open('monitoring_s2');
    expect(labels()).toEqual(['chart-monitoring_s1', 'chart-monitoring_s1:2', 'chart-monitoring_s2']);
  });

  test('a chart whose windows followed their sessions twice gets a third label, none handed out twice', async () => {
    await open('monitoring_s1');
    await windows.moveChartWindow('monitoring_s1', 'monitoring_s2');
    await open('monitoring_s1');
    await windows.moveChartWindow('monitoring_s1', 'monitoring_s3');
    const third = await open('monitoring_s1');
    expect(labels()).toEqual(['chart-monitoring_s1', 'chart-monitoring_s1:2', 'chart-monitoring_s1:3']);
    expect(await open('monitoring_s1')).toBe(third);
  });

  test('pop-outs told to close are no chart\'s window; their labels stay taken until they are gone', async () => {
    const first = await open('monitoring_s1');
    await open('main', 'Real-time Data Visualization');
    windows.closeChartWindows();
    windows.closeChartWindows();
    expect(sent).toEqual([
      ['chart-popout-update', { chartId: 'monitoring_s1', close: true }],
      ['chart-popout-update', { chartId: 'main', close: true }],
    ]);
    windows.retitleChartWindows(() => 'Another title');
    expect(sent).toHaveLength(2);

    const again = await open('monitoring_s1');
    expect(first.setFocus).not.toHaveBeenCalled();
    expect(labels()).toEqual(['chart-monitoring_s1', 'chart-main', 'chart-monitoring_s1:2']);
    first.fire('destroyed');
    expect(await open('monitoring_s1')).toBe(again);
  });
});

test('a window whose end the host will not tell is said on the console, not thrown at the page', async () => {
  const said = vi.spyOn(console, 'error').mockImplementation(() => {});
  refused = 'window "chart-monitoring_s1" is closed';
  await open('monitoring_s1');
  await vi.waitFor(() => expect(said).toHaveBeenCalledWith('Error watching chart window for monitoring_s1:', refused));
});
