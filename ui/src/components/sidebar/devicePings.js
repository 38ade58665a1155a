// Keeps one ping loop per listed device while any sidebar is shown. The
// narrow-screen overlay holds a second sidebar: opening or closing it must
// neither restart nor stop a loop, so the loops follow the first sidebar in
// and the last one out.
import { devices } from '../../stores';
import { deviceKey, startDevicePing, stopAllDevicePings, stopDevicePing } from '../../stores/deviceStore.js';
import { DEVICE_PING_PERIOD_MS } from './sidebarText.js';

let holders = 0;
let stopWatching = null;

function watchDevices() {
  let previous = new Map();
  return devices.subscribe((list) => {
    const current = new Map(list.map((d) => [deviceKey(d), d]));
    for (const [key, device] of current) if (!previous.has(key)) startDevicePing(device, DEVICE_PING_PERIOD_MS);
    for (const [key, device] of previous) if (!current.has(key)) stopDevicePing(device);
    previous = current;
  });
}

/** Starts the loops for the first holder; the returned release stops them all after the last. */
export function holdDevicePings() {
  if (holders++ === 0) stopWatching = watchDevices();
  let released = false;
  return () => {
    if (released) return;
    released = true;
    if (--holders > 0) return;
    stopWatching();
    stopAllDevicePings();
  };
}
