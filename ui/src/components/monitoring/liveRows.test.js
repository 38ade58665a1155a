import { describe, expect, it } from 'vitest';
import { createLiveRows, rowValues, sameRowValues } from './liveRows.js';

describe('a row of the live values', () => {
  const processedRecord = { scaled_display: '4.2 V' };
  const state = {
    sessionId: 's1',
    start: 100,
    values: [7, '-', 9],
    processed: { 102: processedRecord },
    highlighted: new Set(['s1:101', 's2:102']),
  };
  it.each([
    ['the first register', 0, { raw: 7, processed: undefined, lit: false }],
    ['a lit register without a value', 1, { raw: '-', processed: undefined, lit: true }],
    ['a processed register lit only in another session', 2, { raw: 9, processed: processedRecord, lit: false }],
    ['a register past the block', 3, { raw: undefined, processed: undefined, lit: false }],
  ])('%s', (_, index, expected) => {
    expect(rowValues(state, index)).toEqual(expected);
  });

  it('is the same only when value, processed record and highlight are', () => {
    const a = { raw: 1, processed: processedRecord, lit: true };
    expect(sameRowValues(a, { ...a })).toBe(true);
    expect(sameRowValues(a, { ...a, raw: 2 })).toBe(false);
    expect(sameRowValues(a, { ...a, processed: { ...processedRecord } })).toBe(false);
    expect(sameRowValues(a, { ...a, lit: false })).toBe(false);
  });
});

describe('the live values', () => {
  it('call each follower after each new state until it stops, and answer a row from the newest', () => {
    const live = createLiveRows();
    const seen = [];
    const stopFirst = live.follow(() => seen.push(['first', live.at(0).raw]));
    live.follow(() => seen.push(['second', live.at(1).raw]));
    live.set({ sessionId: 's', start: 0, values: [1, 2], processed: {}, highlighted: new Set() });
    stopFirst();
    live.set({ sessionId: 's', start: 0, values: [3, 4], processed: {}, highlighted: new Set() });
    expect(seen).toEqual([
      ['first', 1],
      ['second', 2],
      ['second', 4],
    ]);
  });
});
