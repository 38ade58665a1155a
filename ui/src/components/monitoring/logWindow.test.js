import { expect, test } from 'vitest';
import { anchoredTop, drawnRows, rowOffsets, rowsInView, viewAnchor } from './logWindow.js';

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

// Five rows of 20 px: the window [1, 3) drawn, with the kept row wherever it lies.
const five = rowOffsets(['a', 'b', 'c', 'd', 'e'], new Map(), 20);
test.each([
  ['no kept row', -1, [[1, 20], [2, 0]], 40],
  ['a kept row above the window', 0, [[0, 0], [1, 0], [2, 0]], 40],
  ['a kept row that is the window\'s first', 1, [[1, 20], [2, 0]], 40],
  ['a kept row that is the window\'s last', 2, [[1, 20], [2, 0]], 40],
  ['a kept row right below the window', 3, [[1, 20], [2, 0], [3, 0]], 20],
  ['a kept row further below the window', 4, [[1, 20], [2, 0], [4, 20]], 0],
])('rows drawn with %s', (_, kept, rows, below) => {
  const drawn = drawnRows(five, 1, 3, kept);
  expect(drawn.rows.map(({ index, gap }) => [index, gap])).toEqual(rows);
  expect(drawn.below).toBe(below);
});

test.each([
  ['rows dropped above it', ['c', 'd', 'e', 'f'], new Map(), 5],
  ['rows above it measured', ['a', 'b', 'c', 'd'], new Map([['a', 50]]), 75],
  ['its own row dropped', ['d', 'e'], new Map(), 0],
])('a view 5 px into row c keeps its place with %s', (_, keys, heights, top) => {
  const anchor = viewAnchor(['a', 'b', 'c', 'd'], rowOffsets(['a', 'b', 'c', 'd'], new Map(), 20), 45);
  expect(anchor).toEqual({ key: 'c', into: 5 });
  expect(anchoredTop(anchor, keys, rowOffsets(keys, heights, 20))).toBe(top);
});
