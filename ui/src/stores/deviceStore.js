// The device list, the selected device and each device's ping loop.
import { derived, get, writable } from 'svelte/store';
import { currentView } from './uiStore.js';
import { selectedDevice, lastSelectedDevice } from './selection.js';
import { isValidIPv4, pingDevice } from '../lib/backendApi.js';
import { deviceKey, sameDevice, defaultFormState } from '../lib/deviceRecords.js';

export { deviceKey, sameDevice, defaultFormState };
export const devices = writable([]);
export { selectedDevice, lastSelectedDevice };
export const hasSelectedDevice = derived(selectedDevice, (d) => d !== null);

export function addDevice(device) {
  if (get(devices).some((d) => sameDevice(d, device))) {
    console.log('[Device] Device already exists, skipping');
    return;
  }
  const record = {
    ...device,
    latency: null,
    latencyError: null,
    formState: device.formState ?? defaultFormState(device.id),
  };
  console.log('[Device] Adding device with formState:', record);
  devices.update((list) => [...list, record]);
  startDevicePing(record);
}

export function removeDevice(device) {
  devices.update((list) => list.filter((d) => !sameDevice(d, device)));
  if (sameDevice(get(selectedDevice), device)) {
    selectedDevice.set(null);
    currentView.set('device-selection');
  }
}

function updateWhere(device, change) {
  devices.update((list) => list.map((d) => (sameDevice(d, device) ? change(d) : d)));
}

export function updateDevice(device, changes) {
  const wasSelected = sameDevice(get(selectedDevice), device);
  updateWhere(device, (d) => ({ ...d, ...changes }));
  if (wasSelected) selectedDevice.update((d) => ({ ...d, ...changes }));
}

export function updateDeviceFormState(device, formState) {
  updateWhere(device, (d) => ({ ...d, formState }));
}

export function updateDeviceLatency(device, latency, latencyError = null) {
  updateWhere(device, (d) => ({ ...d, latency, latencyError }));
  if (sameDevice(get(selectedDevice), device)) selectedDevice.update((d) => ({ ...d, latency, latencyError }));
}

/** Moves the entry at `from` to position `to` of the shortened list. */
export const moveItem = (list, from, to) => {
  if (from < 0 || from >= list.length) return list;
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
};

export function reorderDevices(from, to) {
  devices.update((list) => moveItem(list, from, to));
}

export function selectDevice(device) {
  selectedDevice.set(device);
  currentView.set('modbus-reader');
}

/** Adds a device typed in or found by a scan; a device already listed is answered as a duplicate. */
export async function addDeviceManually(ip, port, unitId, name, select = true) {
  if (!isValidIPv4(ip)) throw new Error('Invalid IPv4 address');
  const device = { id: unitId, ip, port };
  const trimmed = typeof name === 'string' ? name.trim() : '';
  if (trimmed) device.name = trimmed;
  const existing = get(devices).find((d) => sameDevice(d, device));
  if (existing) {
    return {
      success: false,
      isDuplicate: true,
      existingDevice: existing,
      message: `Device ${unitId} @ ${ip}:${port} already exists`,
    };
  }
  addDevice(device);
  if (select) selectDevice(get(devices).find((d) => sameDevice(d, device)) ?? device);
  return { success: true, device };
}

export function startMonitoringAttempt() {
  selectedDevice.set(null);
}

// One loop per device key: ping once at once, then every interval.
const pingLoops = new Map();

async function pingOnce(device) {
  try {
    const answer = await pingDevice(device.ip, device.port);
    if (answer.success) updateDeviceLatency(device, answer.latency_ms, null);
    else updateDeviceLatency(device, null, answer.error || 'Ping failed');
  } catch (error) {
    updateDeviceLatency(device, null, error.message);
  }
}

export async function startDevicePing(device, interval = 5000) {
  const key = deviceKey(device);
  stopDevicePing(device);
  const loop = { timer: null };
  pingLoops.set(key, loop);
  const target = { id: device.id, ip: device.ip, port: device.port };
  await pingOnce(target);
  if (pingLoops.get(key) !== loop) return; // stopped or replaced meanwhile
  loop.timer = setInterval(() => pingOnce(target), interval);
}

export function stopDevicePing(device) {
  const key = deviceKey(device);
  const loop = pingLoops.get(key);
  if (!loop) return;
  clearInterval(loop.timer);
  pingLoops.delete(key);
}

export function stopAllDevicePings() {
  for (const loop of pingLoops.values()) clearInterval(loop.timer);
  pingLoops.clear();
}
