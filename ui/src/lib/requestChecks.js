// Checks of a monitoring request before anything is sent; each returns the
// first problem's text, or null.
import { isValidIPv4 } from './backendApi.js';

// Numbers may arrive as decimal text; an empty or missing value is no number.
const asNumber = (value) => (value === null || value === undefined || value === '' ? NaN : Number(value));
const outside = (value, min, max) => {
  const n = asNumber(value);
  return Number.isNaN(n) || n < min || n > max;
};

const CHECKS = {
  start_address: (v) => (outside(v, 0, 65535) ? 'Start address must be a valid number between 0 and 65535' : null),
  count: (v) => (outside(v, 1, 125) ? 'Count must be a number between 1 and 125' : null),
  interval_ms: (v) => (outside(v, 100, Infinity) ? 'Polling interval must be at least 100ms' : null),
};

export function monitoringRequestError(request, withInterval) {
  const r = request ?? {};
  if (!r.ip || !isValidIPv4(r.ip)) return 'Invalid IP address';
  if (outside(r.port, 1, 65535)) return 'Port must be a number between 1 and 65535';
  if (outside(r.device_id, 1, 254)) return 'Device ID must be a number between 1 and 254';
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
