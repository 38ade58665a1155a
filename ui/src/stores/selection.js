// What is selected: a device or a session, never both, and the last one of
// each kind (for the shortcuts that return to it). Kept apart from the device
// and session groups because both lean on it.
import { writable } from 'svelte/store';

export const selectedDevice = writable(null);
export const lastSelectedDevice = writable(null);
export const currentMonitoringSessionId = writable(null);
export const lastSelectedSession = writable(null);

selectedDevice.subscribe((device) => {
  if (device === null) return;
  currentMonitoringSessionId.set(null);
  lastSelectedDevice.set(device);
});

currentMonitoringSessionId.subscribe((id) => {
  if (id === null) return;
  selectedDevice.set(null);
  lastSelectedSession.set(id);
});
