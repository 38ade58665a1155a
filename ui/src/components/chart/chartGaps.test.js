import { describe, expect, test } from 'vitest';
import { lineSpanMs, seriesPollMs, typicalSpacing } from './chartGaps.js';

// The chart library breaks a line where neighbouring points lie further
// apart than the span.
const isGap = (pollMs, stretchMs) => stretchMs > lineSpanMs(pollMs);

describe('a stretch without points is a gap when longer than three polls and at least 5 s', () => {
  test.each([
    [100, 300, false],
    [100, 4999, false],
    [100, 5000, true],
    [1000, 3000, false],
    [1000, 5000, true],
    [1000, 60000, true],
    [2000, 6000, false],
    [2000, 6001, true],
    [10000, 29999, false],
    [10000, 30000, false],
    [10000, 30001, true],
    [0, 4999, false],
    [0, 5000, true],
  ])('poll %i ms, stretch %i ms: gap %s', (pollMs, stretchMs, gap) => {
    expect(isGap(pollMs, stretchMs)).toBe(gap);
  });
});

describe('the poll interval of a series', () => {
  const points = (...times) => times.map((x) => ({ x }));
  const sessions = [{ session_id: 'plant_1', interval_ms: 2000 }];

  test.each([
    ['its session, found by the job id', 'plant_1_40', sessions, points(0, 100, 200), 2000],
    ['the points, when the session is unknown here', 'other_40', sessions, points(0, 1000, 2000, 62000, 63000), 1000],
    ['the points, when the session has no interval', 'plant_1_40', [{ session_id: 'plant_1' }], points(0, 500, 1000), 500],
    ['none from a single point', 'x_1', [], points(5), 0],
  ])('%s', (_, jobId, known, drawn, pollMs) => {
    expect(seriesPollMs(jobId, known, drawn)).toBe(pollMs);
  });

  test('a long stretch does not move the median spacing', () => {
    expect(typicalSpacing(points(0, 1000, 2000, 3000, 90000, 91000))).toBe(1000);
  });
});
