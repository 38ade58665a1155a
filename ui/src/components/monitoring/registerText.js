// Register types as the monitoring view names them, and the address a user
// reads in the device's documentation.
import { addressBase, registerKindName, sessionDisplayAddress } from '../../lib/registers.js';

export const registerTypeName = (regType) => registerKindName(regType, 'Default');
export const registerTypeBase = addressBase;

/** Display address of the register at `index` of a session's block. */
export const displayAddress = sessionDisplayAddress;

/** "Holding Registers 40100-40109" */
export const blockTitle = (session) =>
  `${registerTypeName(session.reg_type)} ${displayAddress(session, 0)}-${displayAddress(session, session.count - 1)}`;

export const deviceTitle = (session) => session.device_name || `Device ${session.device_id}`;

/** Time of day on a 24-hour clock, "HH:MM:SS", in local time. */
export function timeOfDay(ms) {
  const d = new Date(ms);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
}
