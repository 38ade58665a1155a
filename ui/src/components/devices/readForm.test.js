import { describe, expect, test } from 'vitest';
import {
  addressRange,
  displayAddress,
  latencyClass,
  parseStartAddress,
  readFormMessages,
  readRequest,
  resultRows,
  startAddressToDec,
  startAddressToHex,
} from './readForm.js';

const form = (changes = {}) => ({
  deviceId: 1, registerType: 'holding_registers', startAddress: 0, quantity: 10,
  pollingInterval: 1000, addressIsHex: false, addressOffset: 0, ...changes,
});

describe('start address', () => {
  test.each([
    [418, false, 418],
    ['418', false, 418],
    [1.5, false, NaN],
    ['4x', false, NaN],
    ['1A2', true, 418],
    ['0x1a2', true, 418],
    ['0X1A2', true, 418],
    ['1A2zz', true, NaN], // never read as the prefix 1A2
    ['0x', true, NaN],
    ['', true, NaN],
    [null, false, NaN],
  ])('%j (hex %s) reads as %s', (value, hex, expected) => {
    expect(parseStartAddress(value, hex)).toBe(expected);
  });

  test.each([
    [418, '1A2', 418],
    [0, '0', 0],
    ['', '', ''],
  ])('DEC %j switches to HEX %j and back to %j', (dec, hex, back) => {
    expect(startAddressToHex(dec)).toBe(hex);
    expect(startAddressToDec(hex)).toBe(back);
  });

  test('text that is no hexadecimal number stays as it is when switching to DEC', () => {
    expect(startAddressToDec('0x1g')).toBe('0x1g');
    expect(startAddressToDec('1a2')).toBe(418);
  });
});

describe('form checks', () => {
  test.each([
    [{}, {}],
    [{ startAddress: '' }, { startAddress: 'Start address is required' }],
    [{ startAddress: 65536 }, { startAddress: 'Start address must be between 0 and 65535' }],
    [{ startAddress: 'FFFF', addressIsHex: true }, {}],
    [{ startAddress: '1A2zz', addressIsHex: true }, { startAddress: 'Start address must be between 0 and 65535' }],
    [{ quantity: 0 }, { quantity: 'Count must be a valid number' }],
    [{ quantity: null }, { quantity: 'Count must be a valid number' }],
    [{ quantity: 126 }, { quantity: 'Count must be between 1 and 125' }],
    [{ pollingInterval: 99 }, { pollingInterval: 'Polling interval must be between 100 and 60000ms' }],
    [{ pollingInterval: 2.5 }, { pollingInterval: 'Polling interval must be a valid number' }],
    [{ deviceId: 0 }, { deviceId: 'Device ID must be a valid number' }],
    [{ deviceId: 255 }, { deviceId: 'Device ID must be between 1 and 254' }],
    [{ addressOffset: null }, {}],
    [{ addressOffset: 65535 }, {}],
    [{ addressOffset: -1 }, { addressOffset: 'Offset must be between 0 and 65535' }],
    [{ addressOffset: 65536 }, { addressOffset: 'Offset must be between 0 and 65535' }],
    [{ addressOffset: 0.5 }, { addressOffset: 'Offset must be a valid number' }],
  ])('%j', (changes, expected) => {
    const messages = readFormMessages(form(changes));
    const failing = Object.fromEntries(Object.entries(messages).filter(([, m]) => m));
    expect(failing).toEqual(expected);
  });
});

test('the request reads a HEX address and sends an empty offset as 0', () => {
  const device = { id: 3, ip: '10.0.0.5', port: 1502 };
  expect(readRequest(device, form({ deviceId: 7, startAddress: '0x1A2', addressIsHex: true, addressOffset: null }))).toEqual({
    ip: '10.0.0.5', port: 1502, device_id: 7, reg_type: 'holding_registers', start_address: 418, count: 10, address_offset: 0,
  });
});

describe('shown addresses', () => {
  test.each([
    ['holding_registers', 0, 0, 40000],
    ['input_registers', 5, 1, 30006],
    ['coils', 5, 0, 5],
    ['discrete_inputs', 5, 0, 10005],
    ['something_else', 5, 0, 5],
  ])('%s at %i with offset %i is %i', (type, address, offset, shown) => {
    expect(displayAddress(type, address, offset)).toBe(shown);
  });

  test.each([
    [{}, { first: 40000, last: 40009, documented: null }],
    [{ addressOffset: 1 }, { first: 40000, last: 40009, documented: { first: 40001, last: 40010 } }],
    [{ registerType: 'coils', startAddress: 5, quantity: 3 }, { first: 5, last: 7, documented: null }],
    [{ startAddress: '0x1A2', addressIsHex: true }, { first: 40418, last: 40427, documented: null }],
    [{ startAddress: 'zz', addressIsHex: true }, null],
    [{ quantity: null }, null],
  ])('range box of %j', (changes, expected) => {
    expect(addressRange(form(changes))).toEqual(expected);
  });
});

test('result rows are labelled from the request that produced them', () => {
  const result = {
    values: [255, 65535, 0],
    request: { reg_type: 'input_registers', start_address: 10, address_offset: 2 },
  };
  expect(resultRows(result)).toEqual([
    { address: 30012, value: 255, hex: '0x00FF' },
    { address: 30013, value: 65535, hex: '0xFFFF' },
    { address: 30014, value: 0, hex: '0x0000' },
  ]);
});

test.each([
  [0, 'text-success'], [50, 'text-success'],
  [51, 'text-yellow-600'], [125, 'text-yellow-600'],
  [126, 'text-orange-600'], [249, 'text-orange-600'],
  [250, 'text-destructive'], [4000, 'text-destructive'],
])('latency %i ms is %s', (ms, cls) => {
  expect(latencyClass(ms)).toBe(cls);
});
