// How a device is named in notices: "Name (Device 3 @ 10.0.0.5:502)" or,
// without a name, "Device 3 @ 10.0.0.5:502".
export function deviceNoticeText(device) {
  const where = `Device ${device.id} @ ${device.ip}:${device.port}`;
  return device.name ? `${device.name} (${where})` : where;
}
