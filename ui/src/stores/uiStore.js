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

// The markers' clock: one page timer that ticks every 125 ms while anything
// waits on it. The spinners' and markers' steps and the poll figures all
// change on its ticks, so a window drawn without compositing draws them in
// one frame of a few small boxes, each painted alone, instead of a frame for
// each. While a dialog covers the page the ticks wait.
export const MARKER_TICK_MS = 125;
const tickListeners = new Set();
let tickTimer = null;
let stopWatchingCover = null;
let tickCovered = false;
let tickHolds = 0;
let tickWaiting = false;
// When the clock last called its listeners (a clock that never goes back).
let tickedAt = 0;

function tick() {
  const now = performance.now();
  if (tickCovered) {
    // The time under a cover is not passed on: what waits goes on from where it was.
    for (const entry of tickListeners) entry.since = now;
    tickedAt = now;
    return;
  }
  if (tickHolds > 0) {
    tickWaiting = true;
    return;
  }
  // The tick after one let go by a hold can come at once: it waits for the next.
  if (now - tickedAt < MARKER_TICK_MS / 2) return;
  tickedAt = now;
  for (const entry of [...tickListeners]) {
    const passed = now - entry.since;
    entry.since = now;
    entry.listener(passed);
  }
}

/** Calls `listener(ms since it was last called, or since it came)` on each tick of the markers' clock until the returned function is called. */
export function onMarkerTick(listener) {
  const now = performance.now();
  const entry = { listener, since: now };
  tickListeners.add(entry);
  if (!tickTimer) {
    stopWatchingCover = pageCovered.subscribe((value) => (tickCovered = value));
    tickedAt = now;
    tickTimer = setInterval(tick, MARKER_TICK_MS);
  }
  return () => {
    if (!tickListeners.delete(entry) || tickListeners.size > 0) return;
    clearInterval(tickTimer);
    tickTimer = null;
    tickWaiting = false;
    stopWatchingCover();
  };
}

// A poll's rows hold the ticks until the frame that draws them has begun:
// drawn in one frame with the rows, a marker far from them would stretch the
// box repainted around all of the frame's changes over most of the window.
/** Holds the markers' ticks until the returned function is called (once); a tick due meanwhile comes right after. */
export function holdMarkerTicks() {
  tickHolds += 1;
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    tickHolds -= 1;
    if (tickHolds > 0 || !tickWaiting) return;
    tickWaiting = false;
    // A task of its own: the release comes inside the rows' frame, and what a tick changes belongs to a later one.
    setTimeout(tick, 0);
  };
}

// A step, 0 to steps - 1, that moves every `interval` ms on the ticks of the
// markers' clock while anything shows it. A CSS animation would keep the
// page's animation clock going every frame; this draws only the steps. Shown
// again, a marker starts at its first step, as a new one does.
function pageSteps(steps, interval) {
  return readable(0, (set) => {
    let moves = 0;
    let shownFor = 0;
    set(0);
    return onMarkerTick((passed) => {
      if (interval === MARKER_TICK_MS) {
        // As fast as the clock: a step each tick, as on a timer of its own.
        moves += 1;
      } else {
        // Slower: it keeps its pace in time, so late ticks (a busy page) do
        // not slow it. A step is due once its moment is less than half a tick
        // away; two due at once (a page stalled for seconds) show as none.
        shownFor += passed;
        const due = Math.floor((shownFor + MARKER_TICK_MS / 2) / interval);
        if (due === moves) return;
        moves = due;
      }
      set(moves % steps);
    });
  });
}

// The activity spinners' step: one turn a second in eight steps.
export const SPINNER_STEPS = 8;
export const activityStep = pageSteps(SPINNER_STEPS, 1000 / SPINNER_STEPS);
// The "Live" and scanning markers: dimmed every other second (step 1).
export const pulseStep = pageSteps(2, 1000);
