// Register types as the monitoring view names them, and the address a user
// reads in the device's documentation.
const REGISTER_TYPES = {
  coils: { name: 'Coils', base: 0 },
  discrete_inputs: { name: 'Discrete Inputs', base: 10000 },
  input_registers: { name: 'Input Registers', base: 30000 },
  holding_registers: { name: 'Holding Registers', base: 40000 },
};

export const registerTypeName = (regType) => REGISTER_TYPES[regType]?.name ?? 'Default';
export const registerTypeBase = (regType) => REGISTER_TYPES[regType]?.base ?? 0;

/** Display address of the register at `index` of a session's block. */
export const displayAddress = (session, index) =>
  registerTypeBase(session.reg_type) + session.start_address + index + (session.address_offset ?? 0);

/** "Holding Registers 40100-40109" */
export const blockTitle = (session) =>
  `${registerTypeName(session.reg_type)} ${displayAddress(session, 0)}-${displayAddress(session, session.count - 1)}`;

export const deviceTitle = (session) => session.device_name || `Device ${session.device_id}`;

/** Time of day on a 24-hour clock, "HH:MM:SS", in local time. */
export function timeOfDay(ms) {
  const d = new Date(ms);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
}
