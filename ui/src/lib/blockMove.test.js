import { describe, expect, test } from 'vitest';
import { movedIndex, movedIndexes, movedLabels, movedValues } from './blockMove.js';

const block = (start_address, count) => ({ start_address, count });

describe('a register keeps its identity when its block moves', () => {
  test.each([
    // from, to, index, new index
    [block(0, 20), block(2, 20), 2, 0],
    [block(0, 20), block(2, 20), 19, 17],
    [block(0, 20), block(2, 20), 1, null], // before the new start
    [block(10, 5), block(8, 5), 2, 4],
    [block(10, 5), block(8, 5), 3, null], // past the new end
    [block(0, 20), block(0, 10), 9, 9], // a smaller count keeps what it still holds
    [block(0, 20), block(0, 10), 10, null],
    [block(0, 10), block(0, 20), 9, 9],
    [block(100, 4), block(200, 4), 0, null], // no register in common
    [block(0, 20), block(2, 20), '4', 2], // keys of a label map are texts
  ])('%o -> %o: position %o becomes %o', (from, to, index, moved) => {
    expect(movedIndex(from, to, index)).toBe(moved);
  });

  test('labels, charted positions and values move alike; only labels stay for registers outside', () => {
    const from = block(0, 6);
    const to = block(2, 6);
    expect(movedLabels({ 0: 'Inlet', 2: 'Pump', 5: 'Fan' }, from, to)).toEqual({ '-2': 'Inlet', 0: 'Pump', 3: 'Fan' });
    expect(movedLabels({ '-2': 'Inlet', 0: 'Pump', 3: 'Fan' }, to, from)).toEqual({ 0: 'Inlet', 2: 'Pump', 5: 'Fan' });
    expect([...movedIndexes(new Set([1, 2, 5]), from, to)].sort()).toEqual([0, 3]);
    const values = movedValues([10, 11, 12, 13, 14, 15], from, to);
    expect(values.length).toBe(4);
    expect([0, 1, 2, 3, 4, 5].map((i) => values[i])).toEqual([12, 13, 14, 15, undefined, undefined]);
    expect(movedLabels(undefined, from, to)).toEqual({});
    expect(movedValues(undefined, from, to)).toBeUndefined();
  });
});
