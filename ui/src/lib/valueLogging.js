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
 * The log requests of one update, in register order. Asks
 * `backend.processingConfig(address)` for every register and
 * `backend.process(address, raw)` for each whose settings change its word,
 * all at once; the rows are what asking one register after the other
 * gives. The other registers of a multi-register value are not logged alone.
 */
export async function logRequestsFor(session, values, time, labels, backend) {
  const addressOf = (i) => session.start_address + i;
  const indexes = values.map((_, i) => i).filter((i) => !isMissing(values[i]));
  const settings = await Promise.all(values.map((v, i) => (isMissing(v) ? null : backend.processingConfig(addressOf(i)))));

  // Per register to log: its count of registers and its processed value (null when processing failed).
  const processed = new Map();
  for (const i of indexes) {
    const registers = registersOf(settings[i]?.format || 'UInt16');
    const raw = values.slice(i, i + registers);
    if (registers > 1 && (raw.length < registers || raw.some(isMissing))) continue;
    const known = { register_value: { formatted_value: String(values[i]), format: 'UInt16' } };
    const answer = keepsTheWord(settings[i]) ? known : backend.process(addressOf(i), raw).catch(() => null);
    processed.set(i, { registers, answer });
  }

  const covered = new Set();
  const requests = [];
  for (const i of indexes) {
    const address = addressOf(i);
    if (covered.has(address) || !processed.has(i)) continue;
    let format = settings[i]?.format || 'UInt16';
    let formatted = String(values[i]);
    let scaledValue = null;
    let units = null;
    const { registers, answer: pending } = processed.get(i);
    const answer = await pending;
    if (answer) {
      if (answer.register_value) {
        formatted = answer.register_value.formatted_value || formatted;
        format = answer.register_value.format || format;
      }
      if (answer.scaled_value !== undefined && answer.scaled_value !== null) scaledValue = answer.scaled_value;
      if (answer.scaled_display !== undefined && answer.scaled_display !== null) units = unitsOf(answer.scaled_display);
      for (let k = 1; k < registers; k++) covered.add(address + k);
    }
    requests.push({
      job_id: session.session_id,
      connection_id: `${session.ip}:${session.port}`,
      device_id: session.device_id,
      register_type: session.reg_type,
      register_value: {
        address,
        raw_value: values[i],
        formatted_value: formatted,
        format,
        timestamp: logTimestamp(time),
        quality: 'Good',
      },
      scaling_applied: scaledValue !== null,
      scaled_value: scaledValue,
      units,
      label: labels[i] ?? (settings[i]?.label || null),
    });
  }
  return requests;
}
