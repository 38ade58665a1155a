// Texts of traffic-log entries: directions, function codes, header fields,
// value chips and value renderings.
import { formatRegisters, hasValue, wordsAt } from './registerValues.js';

export const DIRECTION_STYLES = {
  Tx: { label: 'TX (Sending)', colour: '#2563eb', tooltip: 'Message sent to device' },
  Rx: { label: 'RX (Receiving)', colour: '#16a34a', tooltip: 'Message received from device' },
  Error: { label: 'Error', colour: '#dc2626', tooltip: 'Communication error' },
};

export const directionStyle = (direction) =>
  DIRECTION_STYLES[direction] ?? { label: String(direction), colour: '#6b7280', tooltip: 'Communication error' };

const FUNCTION_CODES = {
  1: 'Read Coils',
  2: 'Read Discrete Inputs',
  3: 'Read Holding Registers',
  4: 'Read Input Registers',
  5: 'Write Single Coil',
  6: 'Write Single Register',
  15: 'Write Multiple Coils',
  16: 'Write Multiple Registers',
  128: 'Error Response',
};

export const functionCodeName = (code) => FUNCTION_CODES[code] ?? 'Unknown';

const hex = (value, digits) => value.toString(16).padStart(digits, '0');

/** "0x03 (Read Holding Registers)" */
export const functionCodeText = (code) => `0x${hex(code, 2)} (${functionCodeName(code)})`;

/** Header rows of the "Modbus Protocol" section, as [name, value]. */
export function protocolRows(entry) {
  const rows = [];
  if (entry.transaction_id != null) rows.push(['Transaction ID', `0x${hex(entry.transaction_id, 4)}`]);
  if (entry.protocol_id != null) rows.push(['Protocol ID', `0x${hex(entry.protocol_id, 4)}`]);
  if (entry.length != null) rows.push(['Length', String(entry.length)]);
  rows.push(['Unit ID', String(entry.device_id)]);
  if (entry.error) rows.push(['Error', entry.error]);
  return rows;
}

export const hasRegisterData = (entry) => entry?.direction === 'Rx' && entry.session_data != null;

const MAX_CHIPS = 10;

/** The first ten values of a response, and how many more there are. */
export function valueChips(values) {
  return { chips: values.slice(0, MAX_CHIPS).map(String), more: Math.max(0, values.length - MAX_CHIPS) };
}

const HEX_PREVIEW = 30;

/** The start of a frame's text: ten bytes with their separators. */
export const hexPreview = (hexString) =>
  hexString.length > HEX_PREVIEW ? `${hexString.slice(0, HEX_PREVIEW)}...` : hexString;

/** A raw register value as decimal, "0x00FF" or sixteen binary digits. */
export function formatRawValue(value, format) {
  if (format === 'hex') return `0x${hex(value, 4).toUpperCase()}`;
  if (format === 'binary') return value.toString(2).padStart(16, '0');
  return String(value);
}

/** "12/12/2026, 18:30:05" */
// One formatter for all entries: toLocaleString builds a new one on every
// call (some 50 µs), and the message list shows up to 1000 entries.
const LOG_DATE_TIME = new Intl.DateTimeFormat('en-GB', {
  hour12: false, year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric',
});
/** Date and time of a log entry as `toLocaleString('en-GB', { hour12: false })` writes it. */
export const logDateTime = (ms) => LOG_DATE_TIME.format(ms);

/** The value text of one preview cell: the processed text, else the raw value in the data format. */
export function previewValueText(raw, processed, format) {
  if (processed?.scaled_display) return processed.scaled_display;
  if (processed?.register_value?.formatted_value) return processed.register_value.formatted_value;
  return formatRawValue(raw, format);
}

/**
 * The processed records of a response's values, by register address, made
 * from the response's own words with each register's current settings, as
 * the register table makes its live ones: `process(address, words)` answers
 * a register's record. Registers without a recorded format, and those whose
 * format needs words the response lacks, get none and show their raw value.
 */
export async function processedPreview(sessionData, formats, process) {
  const values = sessionData?.values ?? [];
  const records = {};
  await Promise.all(
    values.map(async (raw, index) => {
      const address = sessionData.start_address + index;
      const format = formats?.[address];
      if (!format || !hasValue(raw)) return;
      const words = wordsAt(values, index, formatRegisters(format));
      if (!words) return;
      try {
        records[address] = await process(address, words);
      } catch (error) {
        console.error('Failed to process value:', error);
      }
    }),
  );
  return records;
}

/** An entry's identity across reloads of the log. */
export const entryKey = (entry) => `${entry.timestamp}|${entry.direction}|${entry.hex_string}`;

/**
 * Keys for a keyed list: identical entries (same millisecond, direction and
 * bytes) get a running number, so no two rows share a key.
 */
export function uniqueKeys(entries, keyOf = entryKey) {
  const seen = new Map();
  return entries.map((entry) => {
    const key = keyOf(entry);
    const n = seen.get(key) ?? 0;
    seen.set(key, n + 1);
    return n === 0 ? key : `${key}#${n}`;
  });
}

/** Key of the newest entry of a log, or null; tells a full, rolling log's new entries apart. */
export const newestKey = (entries) => (entries.length ? entryKey(entries[entries.length - 1]) : null);

export const CLICK_HOLD_MS = 3000;

/**
 * Whether the details list follows a new log: only when new entries came
 * (a full log of 1000 rolls over at the same length, so the newest entry
 * tells, not the count), the user has scrolled it to its end, and no entry
 * was clicked within the last 3 s.
 */
export function followsNewEntries(entries, seenNewest, { isOpen, nearEnd, userInteracted, lastClick, now }) {
  if (newestKey(entries) === seenNewest) return false;
  const clickHold = lastClick > 0 && now - lastClick < CLICK_HOLD_MS;
  return Boolean(isOpen && nearEnd && userInteracted && !clickHold);
}

