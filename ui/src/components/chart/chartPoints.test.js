import { describe, expect, test } from 'vitest';
import { SERIES_PALETTE, createSeriesCache, pointY, seriesColor, seriesKey, seriesLabel, updateSeriesCache } from './chartPoints.js';

describe('pointY', () => {
  test.each([
    ['plain number', { value: 12, formatted_value: '12' }, 12],
    ['number with a unit', { value: 0, formatted_value: '21.5 °C' }, 21.5],
    ['negative and exponent', { value: 0, formatted_value: '-1.5e3 V' }, -1500],
    ['scaled text wins over the raw value', { value: 1000, formatted_value: '10.00 bar' }, 10],
    ['hexadecimal register text', { value: 0, formatted_value: '0x00FF' }, 255],
    ['hexadecimal, raw value also given', { value: 4660, formatted_value: '0x1234' }, 4660],
    ['binary register text', { value: 1010, formatted_value: '0000000000001010' }, 10],
    ['binary with the top bit', { value: 0, formatted_value: '1000000000000000' }, 32768],
    ['a short 0/1 number is decimal', { value: 0, formatted_value: '1010' }, 1010],
    ['plain text falls back to the value', { value: 7, formatted_value: 'AB' }, 7],
    ['zero text falls back to the value', { value: 3, formatted_value: '0.000' }, 3],
    ['value held as text', { value: '42 rpm', formatted_value: '' }, 42],
    ['nothing numeric', { value: 'x', formatted_value: 'y' }, 0],
    ['missing fields', {}, 0],
  ])('%s', (_, point, y) => expect(pointY(point)).toBe(y));
});

describe('series look', () => {
  test('a series without id, label or colour takes its position', () => {
    const bare = { job_id: 'j' };
    expect(seriesKey(bare, 2)).toBe('series_2');
    expect(seriesLabel(bare, 2)).toBe('Series 3');
    expect(seriesColor(bare, 13)).toBe(SERIES_PALETTE[1]);
    const own = { id: 'series_9', label: 'Flow', color: '#123456' };
    expect([seriesKey(own, 0), seriesLabel(own, 0), seriesColor(own, 0)]).toEqual(['series_9', 'Flow', '#123456']);
  });
});

const point = (timestamp, value = timestamp, address = 100) => ({ address, value, formatted_value: String(value), timestamp });
const times = (cache) => cache.points.map((p) => p.x);

describe('series cache', () => {
  test('takes each point once, in time order, also when it arrives late', () => {
    const cache = createSeriesCache();
    expect(updateSeriesCache(cache, [point(10), point(20)], 0, 100)).toBe(true);
    // A slower update's point shows up after a newer one was drawn.
    expect(updateSeriesCache(cache, [point(10), point(20), point(30), point(15)], 0, 100)).toBe(true);
    expect(times(cache)).toEqual([10, 15, 20, 30]);
    expect(updateSeriesCache(cache, [point(10), point(20), point(30), point(15)], 0, 100)).toBe(false);
  });

  test('a list grown from the last one read is read from its new points on, any other list whole', () => {
    const cache = createSeriesCache();
    const [p10, p20, p30, p40, p50, p60] = [10, 20, 30, 40, 50, 60].map((t) => point(t));
    updateSeriesCache(cache, [p10, p20], 0, 100);
    // The register data's way: the oldest dropped, new ones appended.
    updateSeriesCache(cache, [p20, p30, p40], 0, 100);
    expect(times(cache)).toEqual([10, 20, 30, 40]);
    // History put in front, or a point put between, is still found.
    updateSeriesCache(cache, [point(5), p20, p30, p40, p50], 0, 100);
    updateSeriesCache(cache, [p20, p30, point(35), p40, p50, p60], 0, 100);
    expect(times(cache)).toEqual([5, 10, 20, 30, 35, 40, 50, 60]);
  });

  test('the same list object is not read twice', () => {
    const cache = createSeriesCache();
    const list = [point(10)];
    updateSeriesCache(cache, list, 0, 100);
    list.push(point(20)); // stores replace lists, so a changed list is a new object
    expect(updateSeriesCache(cache, list, 0, 100)).toBe(false);
  });

  test('points of the time window only, the newest maxPoints', () => {
    const cache = createSeriesCache();
    updateSeriesCache(cache, [1, 2, 3, 4, 5, 6].map((t) => point(t)), 2, 3);
    expect(times(cache)).toEqual([4, 5, 6]);
    // Cut points are not taken again, later ones push the oldest out.
    expect(updateSeriesCache(cache, [1, 2, 3, 4, 5, 6, 7].map((t) => point(t)), 2, 3)).toBe(true);
    expect(times(cache)).toEqual([5, 6, 7]);
    expect(updateSeriesCache(cache, [1, 2, 3, 4, 5, 6, 7].map((t) => point(t)), 2, 3)).toBe(false);
    // Expiry alone changes the drawing too.
    expect(updateSeriesCache(cache, undefined, 5, 3)).toBe(true);
    expect(times(cache)).toEqual([6, 7]);
  });

  test('two points with the same time and address are drawn once', () => {
    const cache = createSeriesCache();
    updateSeriesCache(cache, [point(10, 1), point(10, 2), point(10, 3, 101)], 0, 100);
    expect(cache.points).toEqual([{ x: 10, y: 1, address: 100 }, { x: 10, y: 3, address: 101 }]);
  });
});
