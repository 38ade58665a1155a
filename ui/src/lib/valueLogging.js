// Turning one update's values into log requests for the logging service,
// formatted and scaled by the back end's per-register settings.
import { dataFormatOptions } from './dataFormats.js';

const registersOf = (format) => dataFormatOptions.find((f) => f.value === format)?.registers ?? 1;
const isMissing = (value) => value === undefined || value === null || value === '-';

/** Units of a scaled display ("12.5 kW" gives "kW"); null when it is a number alone. */
export function unitsOf(scaledDisplay) {
  if (typeof scaledDisplay !== 'string') return null;
  const space = scaledDisplay.indexOf(' ');
  if (space < 0) return null;
  return scaledDisplay.slice(space + 1).trim() || null;
}

/**
 * What is said of the values taken for a data logger that could not be
 * logged in time (`finishValueLogging`'s answer): "up to" where some of
 * them may yet reach the files.
 */
export function unloggedText({ count, exact }) {
  const values = `${count} ${count === 1 ? 'value' : 'values'} taken from the devices could not be logged in time`;
  if (!exact) return `Up to ${values} and may not be in the log files.`;
  return `${values} and ${count === 1 ? 'is' : 'are'} not in the log files.`;
}

/** Log timestamp of an arrival time in ms since the epoch. */
export const logTimestamp = (ms) => ({
  secs_since_epoch: Math.floor(ms / 1000),
  nanos_since_epoch: (ms % 1000) * 1000000,
});

/**
 * What `backend.processingConfig` answers when the read failed: logged as a
 * register without settings, yet processed, since the back end processes it
 * with the settings it holds.
 */
export const UNREAD_SETTINGS = Object.freeze({});

// Settings that leave a register's word as it is (none, or UInt16 in the
// usual byte order without scaling): the back end would process it into its
// decimal text, and a word it refused would be logged as that text too.
const keepsTheWord = (settings) =>
  settings !== UNREAD_SETTINGS &&
  (!settings ||
    ((settings.format || 'UInt16') === 'UInt16' &&
      !settings.scaling?.enabled &&
      (settings.format_config?.byte_order ?? 'BigEndian') === 'BigEndian'));

/**
 * One update's values as the logging service takes them in a batch (the
 * back end's LoggedUpdate): the fields its rows share once, and each row as
 * a short list [address, raw value, formatted text, format, scaled value,
 * units, label] whose trailing defaults are left out (formatted text null:
 * the raw value in decimal; format "UInt16"; the last three null). A row
 * reads as the single log request of the same value would.
 */
export function compactRow(address, raw, formatted, format, scaledValue, units, label) {
  const row = [address, raw, formatted === String(raw) ? null : formatted, format, scaledValue, units, label];
  let length = row.length;
  while (length > 2 && (row[length - 1] === null || (length === 4 && row[3] === 'UInt16'))) length -= 1;
  row.length = length;
  return row;
}

/**
 * The logged update of one update's values, in register order. Each
 * register's settings come from `backend.knownConfig(address)` when known
 * (undefined when not), else from `backend.processingConfig(address)`; each
 * register whose settings change its word is processed by
 * `backend.process(address, raw)`, all at once. The rows are what asking one
 * register after the other gives. The other registers of a multi-register
 * value are not logged alone. Settles without a turn of its own when every
 * setting is known and no register needs processing.
 */
export function loggedUpdateFor(session, values, time, labels, backend) {
  const start = session.start_address;
  const settings = new Array(values.length);
  let unknown = null;
  for (let i = 0; i < values.length; i++) {
    if (isMissing(values[i])) continue;
    const known = backend.knownConfig?.(start + i);
    if (known === undefined) (unknown ??= []).push(i);
    else settings[i] = known;
  }
  if (!unknown) return processed(session, values, time, labels, backend, settings);
  return Promise.all(unknown.map((i) => backend.processingConfig(start + i))).then((answers) => {
    unknown.forEach((i, k) => (settings[i] = answers[k]));
    return processed(session, values, time, labels, backend, settings);
  });
}

// The registers to process are processed together; the rows follow once all have answered.
function processed(session, values, time, labels, backend, settings) {
  const start = session.start_address;
  const sizes = new Array(values.length);
  const answers = new Array(values.length);
  let asked = null;
  for (let i = 0; i < values.length; i++) {
    if (isMissing(values[i])) continue;
    const registers = registersOf(settings[i]?.format || 'UInt16');
    const raw = registers > 1 ? values.slice(i, i + registers) : null;
    if (raw && (raw.length < registers || raw.some(isMissing))) continue;
    sizes[i] = registers;
    if (keepsTheWord(settings[i])) continue;
    (asked ??= []).push(i);
    answers[i] = backend.process(start + i, raw ?? [values[i]]).catch(() => null);
  }
  if (!asked) return Promise.resolve(rowsOf(session, values, time, labels, settings, sizes, answers));
  return Promise.all(asked.map((i) => answers[i])).then((done) => {
    asked.forEach((i, k) => (answers[i] = done[k]));
    return rowsOf(session, values, time, labels, settings, sizes, answers);
  });
}

function rowsOf(session, values, time, labels, settings, sizes, answers) {
  const start = session.start_address;
  const rows = [];
  let coveredUpTo = -1; // the last address a multi-register value covers
  for (let i = 0; i < values.length; i++) {
    const address = start + i;
    if (sizes[i] === undefined || address <= coveredUpTo) continue;
    let format = settings[i]?.format || 'UInt16';
    let formatted = String(values[i]);
    let scaledValue = null;
    let units = null;
    const answer = answers[i];
    if (answer) {
      if (answer.register_value) {
        formatted = answer.register_value.formatted_value || formatted;
        format = answer.register_value.format || format;
      }
      if (answer.scaled_value !== undefined && answer.scaled_value !== null) scaledValue = answer.scaled_value;
      if (answer.scaled_display !== undefined && answer.scaled_display !== null) units = unitsOf(answer.scaled_display);
      coveredUpTo = address + sizes[i] - 1;
    }
    rows.push(compactRow(address, values[i], formatted, format, scaledValue, units, labels[i] ?? (settings[i]?.label || null)));
  }
  return {
    job_id: session.session_id,
    connection_id: `${session.ip}:${session.port}`,
    device_id: session.device_id,
    register_type: session.reg_type,
    timestamp: logTimestamp(time),
    quality: 'Good',
    rows,
  };
}
