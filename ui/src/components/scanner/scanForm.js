// The scanner's form checks, its saved settings, and the texts of its
// progress panel and result list.
import { isValidIPv4 } from '../../lib/backendApi.js';
import { defaultScannerSettings } from '../../stores/uiStore.js';

const isBlank = (value) => value === null || value === undefined || String(value).trim() === '';

// Missing, empty, 0, not a number or not a whole number fail the first test.
const isWholeNumber = (value) => !isBlank(value) && Number(value) !== 0 && Number.isInteger(Number(value));

function numberCheck(value, min, max, invalid, outside) {
  if (!isWholeNumber(value)) return invalid;
  const n = Number(value);
  return n < min || n > max ? outside : '';
}

/** One message per field, empty when it passes. */
export function scanFieldMessages({ ip, port, startDevice, endDevice, timeoutMs }) {
  const start = numberCheck(startDevice, 1, 247, 'Start device must be a valid number', 'Start device must be between 1 and 247');
  let end = numberCheck(endDevice, 1, 247, 'End device must be a valid number', 'End device must be between 1 and 247');
  if (!end && !start && Number(endDevice) < Number(startDevice)) end = 'End device must be >= start device';
  return {
    ip: isBlank(ip) ? 'IP address is required' : isValidIPv4(ip) ? '' : 'Invalid IP address format',
    port: numberCheck(port, 1, 65535, 'Port must be a valid number', 'Port must be between 1 and 65535'),
    startDevice: start,
    endDevice: end,
    timeoutMs: numberCheck(timeoutMs, 1, 10000, 'Timeout must be a valid number', 'Timeout must be between 1 and 10000ms'),
  };
}

export const fieldsAreValid = (messages) => Object.values(messages).every((m) => !m);

/** The settings kept for the next opening: the fields, empty ones by their defaults. */
export function settingsFromFields(fields) {
  const defaults = defaultScannerSettings();
  const pick = (key) => (isBlank(fields[key]) || Number(fields[key]) === 0 ? defaults[key] : fields[key]);
  return {
    ip: fields.ip === '' || fields.ip === null || fields.ip === undefined ? defaults.ip : fields.ip,
    port: pick('port'),
    startDevice: pick('startDevice'),
    endDevice: pick('endDevice'),
    timeoutMs: pick('timeoutMs'),
  };
}

/** The found units a search text lets through: unit id, vendor, product or the typed name. */
export function searchFound(found, query, names) {
  if (!query) return found;
  const needle = query.toLowerCase();
  const has = (text) => typeof text === 'string' && text.toLowerCase().includes(needle);
  return found.filter(
    (unit) =>
      String(unit.device_id).includes(needle) ||
      has(unit.device_info?.vendor_name) ||
      has(unit.device_info?.product_code) ||
      has(names[unit.device_id]),
  );
}

/** "2 of 3 devices discovered on 127.0.0.1:502" */
export const foundSummary = (shown, found, config) =>
  `${shown} of ${found} ${found === 1 ? 'device' : 'devices'} discovered on ${config.ip}:${config.port}`;

const two = (n) => String(n).padStart(2, '0');

/** A status time as local 24-hour "HH:MM:SS". */
export function statusTime(ms) {
  const t = new Date(ms);
  return `${two(t.getHours())}:${two(t.getMinutes())}:${two(t.getSeconds())}`;
}
