// Register kinds and request limits: what every form, check and title of the
// front end takes its register names, shown addresses and bounds from.

/** The four register kinds, in the order the device view offers them. */
export const REGISTER_KINDS = [
  { value: 'holding_registers', name: 'Holding Registers', label: 'Holding Registers (4x)', base: 40000 },
  { value: 'input_registers', name: 'Input Registers', label: 'Input Registers (3x)', base: 30000 },
  { value: 'coils', name: 'Coils', label: 'Coils (0x)', base: 0 },
  { value: 'discrete_inputs', name: 'Discrete Inputs', label: 'Discrete Inputs (1x)', base: 10000 },
];

const kindOf = (value) => REGISTER_KINDS.find((k) => k.value === value);

/** Name of a register kind; `fallback` for a kind not in the table. */
export const registerKindName = (value, fallback) => kindOf(value)?.name ?? fallback;

/** What a kind adds to a register's address on screen (the 4x, 3x, 1x, 0x ranges); 0 for any other kind. */
export const addressBase = (value) => kindOf(value)?.base ?? 0;

/** What a register is called on screen: its kind's base, its Modbus address and the documentation offset. */
export const displayAddress = (registerType, address, offset = 0) =>
  addressBase(registerType) + address + (Number(offset) || 0);

/** Display address of the register at `index` of a session's block. */
export const sessionDisplayAddress = (session, index) =>
  displayAddress(session.reg_type, session.start_address + index, session.address_offset);

// Bounds of a read or monitoring request.
export const MAX_ADDRESS = 65535;
export const MAX_PORT = 65535;
export const MAX_UNIT_ID = 254;
/** Registers (or bits) one request may read. */
export const MAX_REGISTER_COUNT = 125;
export const MIN_INTERVAL_MS = 100;
/** The forms' upper bound of a polling interval (the back end has none). */
export const MAX_INTERVAL_MS = 60000;
