import { describe, expect, test, vi } from 'vitest';
import {
  directionStyle,
  formatRawValue,
  functionCodeText,
  hexPreview,
  logDateTime,
  followsNewEntries,
  previewValueText,
  processedPreview,
  protocolRows,
  uniqueKeys,
  valueChips,
} from './messageText.js';

describe('traffic-log texts', () => {
  test.each([
    [3, '0x03 (Read Holding Registers)'],
    [1, '0x01 (Read Coils)'],
    [16, '0x10 (Write Multiple Registers)'],
    [128, '0x80 (Error Response)'],
    [0x83, '0x83 (Unknown)'],
  ])('function code %i', (code, text) => {
    expect(functionCodeText(code)).toBe(text);
  });

  test.each([0, 1_700_000_000_000, 1_711_846_799_000, 1_735_689_599_999])('entry time %i reads as the locale writes it', (ms) => {
    expect(logDateTime(ms)).toBe(new Date(ms).toLocaleString('en-GB', { hour12: false }));
  });

  test('direction styles, unknown directions in grey', () => {
    expect(directionStyle('Rx')).toMatchObject({ label: 'RX (Receiving)', colour: '#16a34a' });
    expect(directionStyle('Weird')).toEqual({ label: 'Weird', colour: '#6b7280', tooltip: 'Communication error' });
  });

  test.each([
    [
      'a recorded frame',
      { transaction_id: 0x1a, protocol_id: 0, length: 6, device_id: 1, error: null },
      [['Transaction ID', '0x001a'], ['Protocol ID', '0x0000'], ['Length', '6'], ['Unit ID', '1']],
    ],
    [
      'transaction id 0, after the counter wrapped',
      { transaction_id: 0, protocol_id: 0, length: 0, device_id: 0, error: '' },
      [['Transaction ID', '0x0000'], ['Protocol ID', '0x0000'], ['Length', '0'], ['Unit ID', '0']],
    ],
    [
      'an entry restored from a workspace',
      { transaction_id: null, protocol_id: null, length: null, device_id: 7, error: 'Modbus read error: timeout' },
      [['Unit ID', '7'], ['Error', 'Modbus read error: timeout']],
    ],
  ])('header rows of %s: only present fields, Unit ID always', (_, entry, rows) => {
    expect(protocolRows(entry)).toEqual(rows);
  });

  test.each([
    [[1, 2, 3], ['1', '2', '3'], 0],
    [Array.from({ length: 10 }, (_, i) => i), Array.from({ length: 10 }, (_, i) => String(i)), 0],
    [Array.from({ length: 25 }, (_, i) => i), Array.from({ length: 10 }, (_, i) => String(i)), 15],
  ])('chips of %j', (values, chips, more) => {
    expect(valueChips(values)).toEqual({ chips, more });
  });

  test.each([
    ['A'.repeat(30), 'A'.repeat(30)],
    ['A'.repeat(31), `${'A'.repeat(30)}...`],
    ['00 01 00 00 00 06 01 03 00 00 00 0A', '00 01 00 00 00 06 01 03 00 00 ...'],
    ['', ''],
  ])('hex preview of %j', (hex, shown) => {
    expect(hexPreview(hex)).toBe(shown);
  });

  test.each([
    [255, 'decimal', '255'],
    [255, 'hex', '0x00FF'],
    [255, 'binary', '0000000011111111'],
    [65535, 'hex', '0xFFFF'],
    [7, 'other', '7'],
  ])('%i as %s', (value, format, text) => {
    expect(formatRawValue(value, format)).toBe(text);
  });

  test('preview value: scaled, then formatted, then raw in the data format', () => {
    const formatted = { register_value: { formatted_value: '0x00FF' }, scaled_display: null };
    expect(previewValueText(255, { ...formatted, scaled_display: '25.5 °C' }, 'decimal')).toBe('25.5 °C');
    expect(previewValueText(255, formatted, 'decimal')).toBe('0x00FF');
    expect(previewValueText(255, { register_value: { formatted_value: '' } }, 'hex')).toBe('0x00FF');
    expect(previewValueText(255, undefined, 'decimal')).toBe('255');
  });

  describe("a preview's processed values come from the entry's own words", () => {
    // Registers 100-104 of a response; the back end's answer names the words it was given.
    const response = { register_type: 'holding_registers', start_address: 100, count: 5, values: [1000, 1, 2, 3, null] };
    const process = (address, words) => ({ register_value: { formatted_value: `${address}:${words.join(',')}` }, scaled_display: null });
    const texts = async (formats, processor = process) => {
      const records = await processedPreview(response, formats, processor);
      return Object.fromEntries(Object.entries(records).map(([a, r]) => [a, r.register_value.formatted_value]));
    };

    test.each([
      ['a register without a format: none, the raw value shows', {}, {}],
      ['a one-word format: the entry\'s word', { 100: 'Hex' }, { 100: '100:1000' }],
      ['a two-word format: both words of the entry', { 101: 'Float32' }, { 101: '101:1,2' }],
      ['a format that runs past the block: none', { 103: 'UInt32' }, {}],
      ['a format whose second word is missing: none', { 103: 'Int32' }, {}],
      ['a missing value: none', { 104: 'Int16' }, {}],
      ['an unknown format name: one word', { 102: 'Weird' }, { 102: '102:2' }],
    ])('%s', async (_, formats, expected) => {
      expect(await texts(formats)).toEqual(expected);
    });

    test('a failing register shows its raw value; the others their processed ones', async () => {
      const error = vi.spyOn(console, 'error').mockImplementation(() => {});
      const failing = (address, words) => (address === 100 ? Promise.reject(new Error('lock poisoned')) : process(address, words));
      expect(await texts({ 100: 'Hex', 102: 'UInt16' }, failing)).toEqual({ 102: '102:2' });
      expect(error).toHaveBeenCalledWith('Failed to process value:', expect.any(Error));
      error.mockRestore();
    });

    test('no values, no requests', async () => {
      const spy = vi.fn(process);
      expect(await processedPreview({ start_address: 0, count: 0, values: [] }, { 0: 'Hex' }, spy)).toEqual({});
      expect(await processedPreview({ start_address: 0, count: 2 }, { 0: 'Hex' }, spy)).toEqual({});
      expect(spy).not.toHaveBeenCalled();
    });
  });

  test('identical entries get distinct keys', () => {
    const a = { timestamp: 5, direction: 'Tx', hex_string: '00 01' };
    const b = { timestamp: 6, direction: 'Rx', hex_string: '00 02' };
    const keys = uniqueKeys([a, { ...a }, b, { ...a }]);
    expect(new Set(keys).size).toBe(4);
    expect(keys[0]).toBe('5|Tx|00 01');
  });

  describe('following new entries in the details list', () => {
    const entry = (t) => ({ timestamp: t, direction: 'Rx', hex_string: '' });
    const full = Array.from({ length: 1000 }, (_, i) => entry(i));
    const rolled = [...full.slice(1), entry(1000)];
    const seen = '999|Rx|';
    const atEnd = { isOpen: true, nearEnd: true, userInteracted: true, lastClick: 0, now: 10_000 };

    test.each([
      ['a full log that rolled over', rolled, atEnd, true],
      ['the same log again', full, atEnd, false],
      ['not scrolled to the end', rolled, { ...atEnd, nearEnd: false }, false],
      ['never scrolled by the user', rolled, { ...atEnd, userInteracted: false }, false],
      ['an entry clicked 2 s ago', rolled, { ...atEnd, lastClick: 8_000 }, false],
      ['an entry clicked 3 s ago', rolled, { ...atEnd, lastClick: 7_000 }, true],
      ['a closed dialog', rolled, { ...atEnd, isOpen: false }, false],
    ])('%s', (_, entries, state, follows) => {
      expect(followsNewEntries(entries, seen, state)).toBe(follows);
    });
  });
});
