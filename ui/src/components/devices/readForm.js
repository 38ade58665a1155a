// The device view's read form: register types and shown addresses, reading
// the start address in DEC or HEX, the field checks, the range box and the
// one-shot result rows.

import {
  REGISTER_KINDS, MAX_ADDRESS, MAX_INTERVAL_MS, MAX_REGISTER_COUNT, MAX_UNIT_ID, MIN_INTERVAL_MS, displayAddress,
} from '../../lib/registers.js';

export { REGISTER_KINDS as REGISTER_TYPES, displayAddress };

const isEmpty = (value) => value === null || value === undefined || (typeof value === 'string' && value.trim() === '');

/**
 * The start address as a number, or NaN when the field holds no address.
 * Every character must be a digit of the mode ("1A2zz" is no address, not 418).
 */
export function parseStartAddress(value, isHex) {
  if (isEmpty(value)) return NaN;
  if (typeof value === 'number') return !isHex && Number.isInteger(value) ? value : NaN;
  const text = String(value).trim();
  if (isHex) {
    const digits = text.replace(/^0x/i, '');
    return /^[0-9a-f]+$/i.test(digits) ? parseInt(digits, 16) : NaN;
  }
  return /^\d+$/.test(text) ? parseInt(text, 10) : NaN;
}

/** DEC → HEX: the value in upper-case hexadecimal digits; text that is no number stays. */
export function startAddressToHex(value) {
  if (isEmpty(value)) return '';
  const n = parseStartAddress(value, false);
  return Number.isNaN(n) ? String(value) : n.toString(16).toUpperCase();
}

/** HEX → DEC: hexadecimal digits (one "0x" allowed) become the decimal value; other text stays. */
export function startAddressToDec(value) {
  if (isEmpty(value)) return value ?? null;
  const n = parseStartAddress(value, true);
  return Number.isNaN(n) ? value : n;
}

// A positive whole number: not missing, not empty, not 0.
const isCount = (value) => !isEmpty(value) && Number(value) !== 0 && Number.isInteger(Number(value));

function countCheck(value, min, max, invalid, outside) {
  if (!isCount(value)) return invalid;
  const n = Number(value);
  return n < min || n > max ? outside : '';
}

/** One message per field, empty when it passes; the form is valid when all are empty. */
export function readFormMessages(form) {
  const start = parseStartAddress(form.startAddress, form.addressIsHex);
  const offset = isEmpty(form.addressOffset) ? 0 : Number(form.addressOffset);
  return {
    deviceId: countCheck(
      form.deviceId, 1, MAX_UNIT_ID, 'Device ID must be a valid number', `Device ID must be between 1 and ${MAX_UNIT_ID}`,
    ),
    startAddress: isEmpty(form.startAddress)
      ? 'Start address is required'
      : Number.isNaN(start) || start < 0 || start > MAX_ADDRESS
        ? `Start address must be between 0 and ${MAX_ADDRESS}`
        : '',
    quantity: countCheck(
      form.quantity, 1, MAX_REGISTER_COUNT, 'Count must be a valid number', `Count must be between 1 and ${MAX_REGISTER_COUNT}`,
    ),
    pollingInterval: countCheck(
      form.pollingInterval, MIN_INTERVAL_MS, MAX_INTERVAL_MS,
      'Polling interval must be a valid number', `Polling interval must be between ${MIN_INTERVAL_MS} and ${MAX_INTERVAL_MS}ms`,
    ),
    // The back end keeps the offset as an unsigned 16-bit number.
    addressOffset: !Number.isInteger(offset)
      ? 'Offset must be a valid number'
      : offset < 0 || offset > 65535
        ? 'Offset must be between 0 and 65535'
        : '',
  };
}

export const formIsValid = (messages) => Object.values(messages).every((m) => !m);

/** The request of a read (and, with the poll rate and name, of a session) from a valid form. */
export function readRequest(device, form) {
  return {
    ip: device.ip,
    port: device.port,
    device_id: Number(form.deviceId),
    reg_type: form.registerType,
    start_address: parseStartAddress(form.startAddress, form.addressIsHex),
    count: Number(form.quantity),
    address_offset: isEmpty(form.addressOffset) ? 0 : Number(form.addressOffset),
  };
}

/**
 * The range box: first and last shown address, and the same with the
 * documentation offset when it is above 0. Null while the start address or
 * count holds no usable number.
 */
export function addressRange(form) {
  const start = parseStartAddress(form.startAddress, form.addressIsHex);
  const count = Number(form.quantity);
  if (Number.isNaN(start) || !isCount(form.quantity) || count < 1) return null;
  const first = displayAddress(form.registerType, start);
  const last = first + count - 1;
  const offset = isEmpty(form.addressOffset) ? 0 : Number(form.addressOffset);
  const documented = offset > 0 ? { first: first + offset, last: last + offset } : null;
  return { first, last, documented };
}

const hex4 = (value) => '0x' + (Number(value) >>> 0).toString(16).toUpperCase().padStart(4, '0');

/** Rows of a read answer, labelled from the request that produced it. */
export function resultRows(result) {
  const { reg_type, start_address, address_offset } = result.request;
  return (result.values ?? []).map((value, i) => ({
    address: displayAddress(reg_type, start_address + i, address_offset),
    value,
    hex: hex4(value),
  }));
}

/** Theme class of a latency in milliseconds. */
export function latencyClass(ms) {
  if (ms <= 50) return 'text-success';
  if (ms <= 125) return 'text-yellow-600';
  if (ms < 250) return 'text-orange-600';
  return 'text-destructive';
}
