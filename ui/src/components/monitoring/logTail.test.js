import { describe, expect, test } from 'vitest';
import { noLog, tailRequest, withTail } from './logTail.js';

const entry = (t) => ({ timestamp: t, direction: 'Rx', hex_string: '' });
const entries = (from, to) => Array.from({ length: to - from }, (_, i) => entry(from + i));
const stamps = (held) => held.entries.map((e) => e.timestamp);
// Session "s", log 7, holding positions 10..15 (timestamps equal to positions).
const held = { sessionId: 's', logId: 7, first: 10, end: 15, entries: entries(10, 15) };
const tail = (log_id, first, end, from) => ({ log_id, first, end, entries: entries(from, end) });

describe('the traffic log held from tails', () => {
  test.each([
    ['new entries are added', 's', tail(7, 10, 18, 15), 10, 18, [10, 11, 12, 13, 14, 15, 16, 17]],
    ['the oldest dropped go', 's', tail(7, 12, 17, 15), 12, 17, [12, 13, 14, 15, 16]],
    ['all held dropped', 's', tail(7, 20, 22, 20), 20, 22, [20, 21]],
    ['cleared', 's', tail(7, 15, 15, 15), 15, 15, []],
    ['another log of the session (restored) is taken whole', 's', tail(8, 0, 3, 0), 0, 3, [0, 1, 2]],
    ['another session is taken whole', 't', tail(7, 0, 2, 0), 0, 2, [0, 1]],
  ])('%s', (_, sessionId, answer, first, end, expected) => {
    const next = withTail(held, sessionId, answer);
    expect(next).toMatchObject({ sessionId, logId: answer.log_id, first, end });
    expect(stamps(next)).toEqual(expected);
    expect(stamps(held)).toEqual([10, 11, 12, 13, 14]);
  });

  test('an unchanged log is the same holding', () => {
    expect(withTail(held, 's', tail(7, 10, 15, 15))).toBe(held);
  });

  test('asks for what follows the held log of the same session, else for the whole log', () => {
    expect(tailRequest(held, 's')).toEqual({ logId: 7, seen: 15 });
    expect(tailRequest(held, 't')).toEqual({ logId: 0, seen: 0 });
    expect(tailRequest(noLog(), 's')).toEqual({ logId: 0, seen: 0 });
  });
});
