// The device record's identity and its saved form.

/** Key of a device (ping timers, one-shot reads): unit id, IP and port joined by "-". */
export const deviceKey = (device) => `${device.id}-${device.ip}-${device.port}`;

/** Two records are the same device when unit id, IP address and port match. */
export const sameDevice = (a, b) => !!a && !!b && a.id === b.id && a.ip === b.ip && a.port === b.port;

/** The device view's form as a new device starts with it. */
export const defaultFormState = (deviceId) => ({
  deviceId,
  registerType: 'holding_registers',
  startAddress: '',
  quantity: 10,
  pollingInterval: 1000,
  addressIsHex: false,
  addressOffset: 0,
});
