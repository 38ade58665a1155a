// The one unit-id scan in flight. The back end has a single cancel flag, so
// a new scan waits until the previous one has answered. A scan follows its
// own events from its opening "TCP Connectivity Test" status until its
// answer: late events of an earlier scan can never land under a newer
// scan's address, and the answer (which holds every result) settles the
// lists whatever events are still on their way.
import { get, writable } from 'svelte/store';
import { deviceScannerState } from '../../stores';
import { listen } from '../../lib/bridge.js';
import { DEVICE_SCAN_PROGRESS, DEVICE_SCAN_STATUS } from '../../lib/events.js';
import { cancelDeviceScan, scanDeviceRange } from '../../lib/backendApi.js';

export const idleStatus = () => ({
  current_device: 0,
  current_method: '',
  last_message: '',
  timestamp: 0,
  progress_percent: 0,
});

// The back end clears its cancel flag when a scan begins, so a Stop pressed
// before the scan's opening status is held and sent once the scan has begun.
let scanOpened = false;
let stopWhenOpened = false;

async function cancelScan() {
  try {
    await cancelDeviceScan();
  } catch (error) {
    console.error('Failed to cancel scan:', error);
  }
}

/** inFlight: the scan command has not answered yet; scanning: the user sees it running. */
export const scanRun = writable({ inFlight: false, scanning: false, status: idleStatus() });

const emptyResults = () => ({
  scanResults: [],
  foundDevices: [],
  deviceNames: {},
  selectedDevicesForAdd: new Set(),
  searchQuery: '',
  errors: [],
  scanCompleted: false,
});

const updateState = (change) => deviceScannerState.update((s) => ({ ...s, ...change(s) }));
const updateRun = (change) => scanRun.update((r) => ({ ...r, ...change }));

export function clearScanResults() {
  if (get(scanRun).inFlight) return;
  updateState(() => ({ ...emptyResults(), scanConfig: null }));
}

export async function startDeviceScan(config) {
  if (get(scanRun).inFlight) return;
  updateRun({ inFlight: true, scanning: true, status: idleStatus() });
  updateState(() => ({ ...emptyResults(), scanConfig: { ...config } }));
  scanOpened = false;
  stopWhenOpened = false;

  let opened = false;
  const onStatus = ({ payload }) => {
    if (!opened && payload.current_method !== 'TCP Connectivity Test') return;
    if (!opened && stopWhenOpened) cancelScan();
    opened = scanOpened = true;
    const finished = payload.progress_percent >= 100;
    if (payload.current_method === 'TCP Test Failed' && finished) {
      updateState(() => ({ errors: [{ message: payload.last_message, timestamp: payload.timestamp }], scanCompleted: true }));
      updateRun({ status: payload, scanning: false });
      return;
    }
    updateRun({ status: payload });
    if (finished && get(scanRun).scanning) updateState(() => ({ scanCompleted: true }));
  };
  const onProgress = ({ payload }) => {
    if (!opened) return;
    updateState((s) => ({
      scanResults: [...s.scanResults, payload],
      foundDevices: payload.success ? [...s.foundDevices, payload] : s.foundDevices,
    }));
  };

  const stops = await Promise.all([listen(DEVICE_SCAN_PROGRESS, onProgress), listen(DEVICE_SCAN_STATUS, onStatus)]);
  try {
    const results = await scanDeviceRange({
      ip: config.ip,
      port: Number(config.port),
      start_device: Number(config.startDevice),
      end_device: Number(config.endDevice),
      timeout_ms: Number(config.timeoutMs),
    });
    updateState(() => ({ scanResults: results, foundDevices: results.filter((r) => r.success) }));
  } catch (error) {
    console.error('Scan failed:', error);
    const message = error?.message || String(error) || 'Unknown error';
    updateState(() => ({ errors: [{ message, timestamp: Date.now() }] }));
  } finally {
    for (const stop of stops) stop();
    updateRun({ inFlight: false, scanning: false });
  }
}

/** Asks the back end to stop before its next unit id; the scan still answers later. */
export async function stopDeviceScan() {
  if (!get(scanRun).scanning) return;
  if (scanOpened) await cancelScan();
  else stopWhenOpened = true;
  updateRun({ scanning: false });
}
