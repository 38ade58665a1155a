// Interface state: the shown view, the sidebar width, the scanner's state,
// toasts and which sessions show their chart panel.
import { derived, readable, writable } from 'svelte/store';

export const currentView = writable('device-selection');
export const sidebarWidth = writable(320);

export const defaultScannerSettings = () => ({
  ip: '192.168.1.100',
  port: 502,
  startDevice: 1,
  endDevice: 10,
  timeoutMs: 1000,
});

export const deviceScannerState = writable({
  scanResults: [],
  foundDevices: [],
  scanCompleted: false,
  deviceNames: {},
  selectedDevicesForAdd: new Set(),
  searchQuery: '',
  scanConfig: null,
  errors: [],
  settings: defaultScannerSettings(),
});

export const notifications = writable([]);
export const chartVisibilityState = writable({});

let nextNotificationId = 1;

export function addNotification(message, type = 'info', title = '', duration = 5000) {
  const id = nextNotificationId++;
  notifications.update((list) => [...list, { id, message, type, title, timestamp: Date.now() }]);
  if (duration > 0) setTimeout(() => removeNotification(id), duration);
  return id;
}

export function removeNotification(id) {
  notifications.update((list) => list.filter((n) => n.id !== id));
}

export const notifySuccess = (message, title = 'Success', duration = 3000) =>
  addNotification(message, 'success', title, duration);
export const notifyError = (message, title = 'Error', duration = 5000) =>
  addNotification(message, 'error', title, duration);
export const notifyWarning = (message, title = 'Warning', duration = 4000) =>
  addNotification(message, 'warning', title, duration);
export const notifyInfo = (message, title = '', duration = 3000) =>
  addNotification(message, 'info', title, duration);

export function setChartVisibility(sessionId, visible) {
  chartVisibilityState.update((map) => ({ ...map, [sessionId]: visible }));
}

export function clearChartVisibility(sessionId) {
  chartVisibilityState.update((map) => {
    if (!(sessionId in map)) return map;
    const { [sessionId]: _, ...rest } = map;
    return rest;
  });
}

// Dialogs whose blur covers the page. While one does, what changes behind it
// is not drawn: each change there would be painted and blurred again, and the
// blur hides it anyway. The state behind goes on; what shows it catches up
// when the last cover goes.
const covers = writable(0);
export const pageCovered = derived(covers, (count) => count > 0);

/** Covers the page until the returned function is called (once). */
export function coverPage() {
  covers.update((count) => count + 1);
  let covered = true;
  return () => {
    if (!covered) return;
    covered = false;
    covers.update((count) => count - 1);
  };
}

// A step, 0 to steps - 1, that moves on every `interval` ms, from one timer
// for all that show it, running while any does. A CSS animation would keep
// the page's animation clock going every frame; this draws only the steps.
// While a dialog covers the page the steps wait.
function pageSteps(steps, interval) {
  return readable(0, (set) => {
    // Shown again, a marker starts at its first step, as a new one does.
    let step = 0;
    set(step);
    let covered = false;
    const stopWatching = pageCovered.subscribe((value) => (covered = value));
    const timer = setInterval(() => {
      if (!covered) set((step = (step + 1) % steps));
    }, interval);
    return () => {
      clearInterval(timer);
      stopWatching();
    };
  });
}

// The activity spinners' step: one turn a second in eight steps.
export const SPINNER_STEPS = 8;
export const activityStep = pageSteps(SPINNER_STEPS, 1000 / SPINNER_STEPS);
// The "Live" and scanning markers: dimmed every other second (step 1).
export const pulseStep = pageSteps(2, 1000);
