// What the device and session lists show for each entry.
import { displayAddress } from '../../lib/registers.js';

export const SIDEBAR_MIN_WIDTH = 240;
export const SIDEBAR_MAX_WIDTH = 600;
export const SIDEBAR_KEY_STEP = 10;
export const DEVICE_PING_PERIOD_MS = 5000;

export const clampSidebarWidth = (width) => Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, width));

export const deviceTitle = (device) => device.name || `Device ${device.id}`;

export const hasLatency = (device) => device.latency !== null && device.latency !== undefined;

export function pingTooltip(device) {
  if (device.latencyError) return `Ping failed: ${device.latencyError}`;
  if (hasLatency(device)) return `Latency: ${device.latency}ms`;
  return 'Checking connection...';
}

export const sessionTitle = (session) => session.device_name || `Device ${session.device_id}`;

/** "Reg: 40000 - 40009": first and last shown address of the session's block. */
export function sessionRangeText(session) {
  const offset = session.address_offset ?? 0;
  const first = displayAddress(session.reg_type, session.start_address, offset);
  if (!(session.count > 1)) return `Reg: ${first}`;
  return `Reg: ${first} - ${first + session.count - 1}`;
}

/** Live: an update came within twice the poll interval. */
export const isSessionActive = (session, now) =>
  now - (session.lastUpdateTimestamp || 0) < 2 * (session.interval_ms || 1000);
