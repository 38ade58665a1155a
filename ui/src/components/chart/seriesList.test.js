import { describe, expect, test, vi } from 'vitest';
import {
  chartedRegisterOf,
  popoutTitle,
  withChartList,
  withSeriesAdded,
  withSeriesChanged,
  withSeriesRemoved,
  withSeriesToggled,
} from './seriesList.js';

const list = (n) => Array.from({ length: n }, (_, i) => ({ id: `series_${i}`, job_id: `s1_${100 + i}`, visible: true }));

describe('series list changes', () => {
  test('a new series gets an id, the defaults and the next palette colour; given fields win', () => {
    expect(withSeriesAdded(list(1), { job_id: 's1_7', label: 'Flow' }, 1234)[1]).toEqual({
      id: 'series_1234', visible: true, axis: 'Left', color: '#EF4444', job_id: 's1_7', label: 'Flow',
    });
    expect(withSeriesAdded([], { color: '#000000' }, 1).at(-1).color).toBe('#000000');
  });

  test('a 13th series is refused with a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(withSeriesAdded(list(12), {})).toBeNull();
    expect(warn).toHaveBeenCalledWith('Maximum of 12 data series supported');
    warn.mockRestore();
  });

  test('changes replace records and leave the old list alone', () => {
    const before = list(3);
    const toggled = withSeriesToggled(before, 1);
    expect(toggled[1].visible).toBe(false);
    expect(before[1].visible).toBe(true);
    expect(toggled[0]).toBe(before[0]);
    expect(withSeriesToggled(toggled, 1)[1].visible).toBe(true);
    expect(withSeriesToggled([{ id: 'old' }], 0)[0].visible).toBe(false);
    expect(withSeriesChanged(before, 2, { label: 'X' })[2]).toEqual({ ...before[2], label: 'X' });
    expect(withSeriesRemoved(before, 0).map((s) => s.id)).toEqual(['series_1', 'series_2']);
  });

  test.each([-1, 3, 1.5, undefined])('index %j outside the list changes nothing', (index) => {
    expect(withSeriesRemoved(list(3), index)).toBeNull();
    expect(withSeriesToggled(list(3), index)).toBeNull();
    expect(withSeriesChanged(list(3), index, {})).toBeNull();
  });

  test('an emptied list takes the chart out of the map', () => {
    expect(withChartList({ a: [1], b: [2] }, 'a', [])).toEqual({ b: [2] });
    expect(withChartList({ b: [2] }, 'a', [3])).toEqual({ a: [3], b: [2] });
  });
});

const session = {
  session_id: 'session_1_x', device_id: 3, device_name: 'Boiler', ip: '10.0.0.5', port: 502,
  reg_type: 'holding_registers', start_address: 100, count: 10, address_offset: 1,
};

describe('popoutTitle', () => {
  test.each([
    ['a session chart is named after device and block', 'monitoring_session_1_x', {}, 'Boiler (10.0.0.5:502) - Holding Registers 101-110'],
    ['without a device name', 'monitoring_session_1_x', { device_name: undefined, address_offset: undefined }, 'Device 3 (10.0.0.5:502) - Holding Registers 100-109'],
    ['other register types', 'monitoring_session_1_x', { reg_type: 'coils' }, 'Boiler (10.0.0.5:502) - Coils 101-110'],
    ['an unknown type', 'monitoring_session_1_x', { reg_type: 'odd' }, 'Boiler (10.0.0.5:502) - Registers 101-110'],
    ['an unknown session keeps the title', 'monitoring_other', {}, 'My chart'],
    ['other charts keep the title', 'main', {}, 'My chart'],
  ])('%s', (_, chartId, changes, title) => expect(popoutTitle(chartId, 'My chart', [{ ...session, ...changes }])).toBe(title));
});

describe('chartedRegisterOf', () => {
  test('the register index of a session chart series', () => {
    const series = { register_address: 104 };
    expect(chartedRegisterOf(series, 'monitoring_session_1_x', [session])).toEqual({ sessionId: 'session_1_x', index: 4 });
    expect(chartedRegisterOf(series, 'main', [session])).toBeNull();
    expect(chartedRegisterOf(series, 'monitoring_gone', [session])).toBeNull();
  });
});
