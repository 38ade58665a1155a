import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  changedAddresses,
  chartValue,
  createHighlighter,
  formatMenu,
  formatShortfall,
  formattedText,
  historyPoints,
  historyReadings,
  leadingNumber,
  mergeHistory,
  processedHistory,
  withChartPoint,
} from './registerValues.js';
import { blockTitle, displayAddress } from './registerText.js';
import { checkSessionSettings } from './sessionSettings.js';

describe('register table rules', () => {
  test('display addresses carry the type base and the documentation offset', () => {
    const session = { reg_type: 'holding_registers', start_address: 100, count: 10, address_offset: 1 };
    expect(displayAddress(session, 0)).toBe(40101);
    expect(blockTitle({ ...session, address_offset: undefined })).toBe('Holding Registers 40100-40109');
    expect(blockTitle({ reg_type: 'x', start_address: 0, count: 2 })).toBe('Default 0-1');
  });

  test('format menu: too wide formats carry ⚠, text formats under scaling are incompatible', () => {
    const last = formatMenu(9, 10, false);
    expect(last.find((e) => e.value === 'Float32')).toEqual({ value: 'Float32', text: '32-bit Float (2) ⚠', disabled: true });
    expect(last.find((e) => e.value === 'UInt16')).toEqual({ value: 'UInt16', text: 'Unsigned 16-bit', disabled: false });
    const scaled = formatMenu(0, 10, true);
    expect(scaled.find((e) => e.value === 'Hex')).toEqual({ value: 'Hex', text: 'Hexadecimal (incompatible)', disabled: true });
    expect(scaled.find((e) => e.value === 'Float64')).toMatchObject({ text: '64-bit Float (4)', disabled: false });
    expect(formatMenu(7, 10, true).find((e) => e.value === 'Float64').text).toBe('64-bit Float (4) ⚠');
  });

  test('a chosen format wider than the rest of the block is warned about', () => {
    expect(formatShortfall('Float64', 8, 10)).toBe('Warning: Float64 needs 4 registers but only 2 available');
    expect(formatShortfall('Float32', 8, 10)).toBeNull();
  });

  test.each([
    [undefined, null, false, '-'],
    ['-', null, true, '-'],
    [255, null, true, '255'],
    [255, { register_value: { formatted_value: '0x00FF' } }, false, '255'],
    [255, { register_value: { formatted_value: '0x00FF' } }, true, '0x00FF'],
    [255, { register_value: { formatted_value: '255' }, scaled_display: '25.5 °C' }, true, '25.5 °C'],
  ])('formatted cell of %j', (raw, processed, hasFormat, text) => {
    expect(formattedText(raw, processed, hasFormat)).toBe(text);
  });

  test.each([
    ['12.5 °C', 12.5],
    ['-3', -3],
    ['0x00FF', 0],
    ['ab', null],
    ['1e3 x', 1000],
  ])('leading number of %j', (text, number) => {
    expect(leadingNumber(text)).toBe(number);
  });

  test('chart values: scaled value first, else the formatted text', () => {
    expect(chartValue(100, null)).toEqual({ value: 100, text: '100' });
    expect(chartValue(100, { scaled_value: 10, scaled_display: '10 V', register_value: { formatted_value: '100' } }))
      .toEqual({ value: 10, text: '10 V' });
    expect(chartValue(65535, { scaled_value: null, register_value: { formatted_value: '-1' } })).toEqual({ value: -1, text: '-1' });
    expect(chartValue(65, { scaled_value: null, register_value: { formatted_value: 'A.' } })).toEqual({ value: 65, text: 'A.' });
  });

  test('chart points: one per update time, newest 1000, none older than 5 minutes', () => {
    const point = (t) => ({ address: 0, value: t, formatted_value: String(t), timestamp: t });
    const list = [point(1000), point(2000)];
    expect(withChartPoint(list, point(2000))).toBe(list);
    const longAgo = [point(0), point(100000)];
    expect(withChartPoint(longAgo, point(350000)).map((p) => p.timestamp)).toEqual([100000, 350000]);
    const full = Array.from({ length: 1000 }, (_, i) => point(10_000 + i));
    const next = withChartPoint(full, point(20_000));
    expect(next).toHaveLength(1000);
    expect(next[0].timestamp).toBe(10_001);
    expect(next.at(-1).timestamp).toBe(20_000);
  });

  test('history comes from responses and yields to held points of the same time', () => {
    const logs = [
      { direction: 'Tx', timestamp: 1, session_data: null },
      { direction: 'Rx', timestamp: 2, session_data: { start_address: 100, values: [5, 6] } },
      { direction: 'Error', timestamp: 3, session_data: null },
      { direction: 'Rx', timestamp: 4, session_data: { start_address: 100, values: [7] } },
      { direction: 'Rx', timestamp: 5, session_data: { start_address: 100, values: [8, 9] } },
    ];
    const history = historyPoints(logs, 101);
    expect(history).toEqual([
      { address: 101, value: 6, formatted_value: '6', timestamp: 2 },
      { address: 101, value: 9, formatted_value: '9', timestamp: 5 },
    ]);
    const held = [{ address: 101, value: 99, formatted_value: '99', timestamp: 5 }, { address: 101, value: 1, formatted_value: '1', timestamp: 9 }];
    expect(mergeHistory(history, held).map((p) => p.value)).toEqual([6, 99, 1]);
  });

  // Responses of register 1 (value 1x) read with the block at 0, then at
  // 2 (the block moved), then at 1; the register's readings are its own.
  test.each([
    ['one register', 1, 1, [[2, 11, [11]], [6, 12, [12]]]],
    ['two registers from the register on', 1, 2, [[2, 11, [11, 21]], [6, 12, [12, 22]]]],
    ['a response too short for the format is left out', 1, 4, []],
    ['a register the moved block holds at another position', 3, 1, [[2, 31, [31]], [5, 32, [32]], [6, 33, [33]]]],
    ['a register no response held', 9, 1, []],
  ])('history readings: %s', (_, address, registers, readings) => {
    const logs = [
      { direction: 'Tx', timestamp: 1, session_data: { start_address: 0, values: [4, 4, 4] } },
      { direction: 'Rx', timestamp: 2, session_data: { start_address: 0, values: [1, 11, 21, 31] } },
      { direction: 'Rx', timestamp: 4, session_data: { start_address: 0, values: [7, null] } },
      { direction: 'Rx', timestamp: 5, session_data: { start_address: 2, values: [22, 32] } },
      { direction: 'Rx', timestamp: 6, session_data: { start_address: 1, values: [12, 22, 33] } },
    ];
    expect(historyReadings(logs, address, registers)).toEqual(readings.map(([timestamp, raw, words]) => ({ timestamp, raw, words })));
  });

  test.each([
    ['scaled: the scaled value and text', { scaled_value: 2.5, scaled_display: '2.5 bar', register_value: { formatted_value: '250' } }, 2.5, '2.5 bar'],
    ['formatted only: the number the text begins with', { scaled_value: null, scaled_display: null, register_value: { formatted_value: '-3.250000' } }, -3.25, '-3.250000'],
    ['hexadecimal text: the text, which the chart reads in its base', { scaled_value: null, register_value: { formatted_value: '0x00FA' } }, 0, '0x00FA'],
  ])('history is processed as live values are: %s', async (_, answer, value, text) => {
    const readings = [{ timestamp: 7, raw: 250, words: [250] }];
    const live = chartValue(250, answer);
    const [point] = await processedHistory(readings, 40, async () => answer);
    expect(point).toEqual({ address: 40, value, formatted_value: text, timestamp: 7 });
    expect({ value: point.value, text: point.formatted_value }).toEqual(live);
  });

  // The last look saw registers 10..13 holding 1, 2, 3, 4.
  test.each([
    ['the first look', null, { start_address: 10, values: [9, 9] }, []],
    ['the same block', [10, [1, 2, 3, 4]], { start_address: 10, values: [1, 5, 3, 4, 7] }, [11]],
    ['a block moved on, values as they were', [10, [1, 2, 3, 4]], { start_address: 12, values: [3, 4] }, []],
    ['a block moved back, one value changed', [10, [1, 2, 3, 4]], { start_address: 8, values: [0, 0, 1, 2, 6] }, [12]],
    ['a moved block not read yet: its new registers hold none', [12, [3, 4, undefined, undefined]], { start_address: 12, values: [3, 4, 5, 6] }, []],
    ['a register without a value before', [10, [1, null, '-']], { start_address: 10, values: [1, 2, 3] }, []],
  ])('changed registers: %s', (_, seen, record, addresses) => {
    const last = seen && { start_address: seen[0], values: seen[1] };
    expect(changedAddresses(last, record)).toEqual(addresses);
  });
});

describe('change highlight', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('lasts 3000 ms after the last change of each register', () => {
    let lit = new Set();
    const highlighter = createHighlighter((set) => (lit = set));
    highlighter.mark(['a', 'b']);
    vi.advanceTimersByTime(1000);
    highlighter.mark(['a']);
    vi.advanceTimersByTime(1999);
    expect([...lit].sort()).toEqual(['a', 'b']);
    vi.advanceTimersByTime(1);
    expect([...lit]).toEqual(['a']);
    vi.advanceTimersByTime(999);
    expect([...lit]).toEqual(['a']);
    vi.advanceTimersByTime(1);
    expect(lit.size).toBe(0);
  });

  test('stop ends every highlight timer', () => {
    const seen = [];
    const highlighter = createHighlighter((set) => seen.push(set.size));
    highlighter.mark(['a']);
    highlighter.stop();
    vi.advanceTimersByTime(5000);
    expect(seen).toEqual([1]);
  });
});

describe('session settings checks', () => {
  const ok = { startAddress: 0, count: 10, interval: 1000, offset: 0 };
  test.each([
    [{}, null],
    [{ interval: 60000 }, null],
    [{ interval: 60001 }, 'Interval must be a number between 100 and 60000 ms'],
    [{ interval: 99 }, 'Interval must be a number between 100 and 60000 ms'],
    [{ startAddress: -1 }, 'Start address must be a number between 0 and 65535'],
    [{ startAddress: '' }, 'Start address must be a number between 0 and 65535'],
    [{ count: '' }, 'Count must be a number between 1 and 125'],
    [{ count: 126 }, 'Count must be a number between 1 and 125'],
    [{ offset: 65536 }, 'Documentation offset must be a number between 0 and 65535'],
    [{ count: 0, interval: 5 }, 'Count must be a number between 1 and 125'],
  ])('%j gives %j', (changes, error) => {
    const result = checkSessionSettings({ ...ok, ...changes }, false);
    expect(result.error ?? null).toBe(error);
  });

  test('fractions are cut, an emptied offset is 0', () => {
    expect(checkSessionSettings({ startAddress: '10.9', count: 5, interval: 250.5, offset: '' }, false)).toEqual({
      changes: { start_address: 10, count: 5, interval_ms: 250, address_offset: 0 },
    });
  });

  test('a paused session is refused after the field checks', () => {
    expect(checkSessionSettings(ok, true).error).toBe('Cannot update settings for a disconnected session');
    expect(checkSessionSettings({ ...ok, count: 0 }, true).error).toBe('Count must be a number between 1 and 125');
  });
});
