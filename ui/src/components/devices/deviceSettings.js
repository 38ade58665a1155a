// Checks of the device settings dialog: the first refusal's text, or the
// changes to store on the device.
import { isValidIPv4 } from '../../lib/backendApi.js';
import { sameDevice } from '../../stores/deviceStore.js';
import { deviceNoticeText } from '../../lib/deviceText.js';

const wholePart = (value) => parseInt(String(value ?? '').trim(), 10);

export function checkDeviceSettings(fields, device, devices) {
  const ip = String(fields.ip ?? '').trim();
  if (!ip) return { error: 'IP address cannot be empty' };
  if (!isValidIPv4(ip)) return { error: 'Invalid IPv4 address' };
  const port = wholePart(fields.port);
  if (!(port >= 1 && port <= 65535)) return { error: 'Port must be a number between 1 and 65535' };
  const id = wholePart(fields.deviceId);
  if (!(id >= 1 && id <= 254)) return { error: 'Device ID must be a number between 1 and 254' };

  const name = String(fields.name ?? '').trim();
  const changes = { ip, port, id, name: name || undefined };
  const other = devices.find((d) => sameDevice(d, changes) && !sameDevice(d, device));
  if (other) return { error: `${deviceNoticeText(other)} already exists in your device list.` };
  return { changes };
}
