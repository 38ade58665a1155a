import { describe, expect, test } from 'vitest';
import { displayAddress, isBlocked, selectAll, toggleIndex } from './valueSelection.js';

const range = (from, to) => Array.from({ length: to - from }, (_, i) => from + i);

describe('displayAddress', () => {
  test.each([
    ['coils', 0, undefined, 3, 3],
    ['discrete_inputs', 10, 0, 0, 10010],
    ['input_registers', 0, 1, 2, 30003],
    ['holding_registers', 100, 1, 0, 40101],
    ['unknown', 5, 0, 1, 6],
  ])('%s from %i, offset %j, index %i → %i', (reg_type, start_address, address_offset, index, shown) =>
    expect(displayAddress({ reg_type, start_address, address_offset }, index)).toBe(shown));
});

describe('selection', () => {
  test('keeps the order of choosing; a full selection blocks other rows', () => {
    let selection = toggleIndex([], 5);
    selection = toggleIndex(selection, 2);
    expect(selection).toEqual([5, 2]);
    const full = range(0, 12);
    expect(isBlocked(full, 12)).toBe(true);
    expect(isBlocked(full, 3)).toBe(false);
    expect(toggleIndex(full, 12)).toBe(full);
    expect(toggleIndex(full, 3)).toEqual(range(0, 12).filter((i) => i !== 3));
  });

  test.each([
    ['a small session: every register', [], 5, range(0, 5)],
    ['never more than 12', [], 125, range(0, 12)],
    ['chosen registers stay, the lowest others fill up', [40, 7], 125, [40, 7, 0, 1, 2, 3, 4, 5, 6, 8, 9, 10]],
    ['a full selection stays', range(20, 32), 125, range(20, 32)],
  ])('Select All, %s', (_, selection, count, expected) => expect(selectAll(selection, count)).toEqual(expected));
});
