import { expect, test } from 'vitest';
import { rowOffsets, rowsInView } from './logWindow.js';

test('rows count with their measured height, the others with the estimate', () => {
  expect(rowOffsets(['a', 'b', 'c'], new Map([['b', 50]]), 20)).toEqual([0, 20, 70, 90]);
  expect(rowOffsets([], new Map(), 20)).toEqual([0]);
});

// 100 rows of 20 px in a view of 100 px.
const offsets = rowOffsets(Array.from({ length: 100 }, (_, i) => i), new Map(), 20);
test.each([
  ['the top', 0, 0, { first: 0, end: 6 }],
  ['the top, with two rows either side', 0, 2, { first: 0, end: 8 }],
  ['the middle, part of a row in view', 1010, 2, { first: 48, end: 58 }],
  ['the end', 1900, 2, { first: 93, end: 100 }],
  ['beyond the end', 5000, 0, { first: 99, end: 100 }],
])('the rows drawn at %s', (_, top, extra, rows) => {
  expect(rowsInView(offsets, top, 100, extra)).toEqual(rows);
});

test('an empty list draws nothing', () => {
  expect(rowsInView([0], 0, 100, 3)).toEqual({ first: 0, end: 0 });
});
