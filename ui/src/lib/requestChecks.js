// Checks of a monitoring request before anything is sent; each returns the
// first problem's text, or null.
import { MAX_ADDRESS, MAX_PORT, MAX_REGISTER_COUNT, MAX_UNIT_ID, MIN_INTERVAL_MS } from './registers.js';

/** Dotted IPv4 address: four decimal parts 0-255 without leading zeros. */
export function isValidIPv4(text) {
  if (typeof text !== 'string') return false;
  const parts = text.split('.');
  return parts.length === 4 && parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255 && String(Number(p)) === p);
}

// Numbers may arrive as decimal text; an empty or missing value is no number.
const asNumber = (value) => (value === null || value === undefined || value === '' ? NaN : Number(value));
const outside = (value, min, max) => {
  const n = asNumber(value);
  return Number.isNaN(n) || n < min || n > max;
};

const CHECKS = {
  start_address: (v) =>
    (outside(v, 0, MAX_ADDRESS) ? `Start address must be a valid number between 0 and ${MAX_ADDRESS}` : null),
  count: (v) => (outside(v, 1, MAX_REGISTER_COUNT) ? `Count must be a number between 1 and ${MAX_REGISTER_COUNT}` : null),
  interval_ms: (v) =>
    (outside(v, MIN_INTERVAL_MS, Infinity) ? `Polling interval must be at least ${MIN_INTERVAL_MS}ms` : null),
};

export function monitoringRequestError(request, withInterval) {
  const r = request ?? {};
  if (!r.ip || !isValidIPv4(r.ip)) return 'Invalid IP address';
  if (outside(r.port, 1, MAX_PORT)) return `Port must be a number between 1 and ${MAX_PORT}`;
  if (outside(r.device_id, 1, MAX_UNIT_ID)) return `Device ID must be a number between 1 and ${MAX_UNIT_ID}`;
  return CHECKS.start_address(r.start_address) ?? CHECKS.count(r.count) ??
    (withInterval ? CHECKS.interval_ms(r.interval_ms) : null);
}

/** Checks only the settings a session update carries. */
export function monitoringUpdateError(changes) {
  for (const key of ['start_address', 'count', 'interval_ms']) {
    if (changes && key in changes) {
      const problem = CHECKS[key](changes[key]);
      if (problem) return problem;
    }
  }
  return null;
}
