// Checks of the session settings dialog, in the order they are made.
import { MAX_ADDRESS, MAX_INTERVAL_MS, MAX_REGISTER_COUNT, MIN_INTERVAL_MS } from '../../lib/registers.js';

const whole = (text) => (text === null || text === undefined || String(text).trim() === '' ? NaN : Math.trunc(Number(text)));
const outside = (n, min, max) => Number.isNaN(n) || n < min || n > max;

/** The settings as numbers, or the first problem's text. */
export function checkSessionSettings({ startAddress, count, interval, offset }, paused) {
  const start_address = whole(startAddress);
  const registerCount = whole(count);
  const interval_ms = whole(interval);
  // An emptied offset means no offset, as in the device form.
  const address_offset = String(offset ?? '').trim() === '' ? 0 : whole(offset);
  if (outside(start_address, 0, MAX_ADDRESS)) return { error: `Start address must be a number between 0 and ${MAX_ADDRESS}` };
  if (outside(registerCount, 1, MAX_REGISTER_COUNT)) return { error: `Count must be a number between 1 and ${MAX_REGISTER_COUNT}` };
  if (outside(interval_ms, MIN_INTERVAL_MS, MAX_INTERVAL_MS)) {
    return { error: `Interval must be a number between ${MIN_INTERVAL_MS} and ${MAX_INTERVAL_MS} ms` };
  }
  if (outside(address_offset, 0, 65535)) return { error: 'Documentation offset must be a number between 0 and 65535' };
  if (paused) return { error: 'Cannot update settings for a disconnected session' };
  return { changes: { start_address, count: registerCount, interval_ms, address_offset } };
}

/** The fields the dialog shows for a session. */
export const settingsFields = (session) => ({
  startAddress: session.start_address,
  count: session.count,
  interval: session.interval_ms,
  offset: session.address_offset ?? 0,
});
