// The main window's keyboard shortcuts: turning a key press into a
// combination text, the table of shortcuts and the rows of the help overlay.

// "ctrl+" (Control or Command), "shift+", "alt+" (Option), then the key name
// in lower case.
export function comboText(event) {
  let text = '';
  if (event.ctrlKey || event.metaKey) text += 'ctrl+';
  if (event.shiftKey) text += 'shift+';
  if (event.altKey) text += 'alt+';
  return text + event.key.toLowerCase();
}

// Key presses typed into a field belong to the field.
export function isEditableTarget(target) {
  if (!target || typeof target !== 'object') return false;
  const tag = typeof target.tagName === 'string' ? target.tagName.toUpperCase() : '';
  return tag === 'INPUT' || tag === 'TEXTAREA' || target.isContentEditable === true;
}

// Key text to action. `preventDefault` marks the shortcuts that take the
// key away from the web view's own handling.
export const SHORTCUTS = {
  'ctrl+1': { action: 'view', view: 'device-selection' },
  'ctrl+2': { action: 'previous-device' },
  'ctrl+3': { action: 'previous-session' },
  'ctrl+4': { action: 'view', view: 'device-scanner' },
  'ctrl+5': { action: 'view', view: 'data-logger' },
  'ctrl+s': { action: 'dispatch', event: 'keyboard-save-workspace', preventDefault: true },
  'ctrl+o': { action: 'dispatch', event: 'keyboard-open-workspace', preventDefault: true },
  'ctrl+n': { action: 'dispatch', event: 'keyboard-new-workspace', preventDefault: true },
  'ctrl+/': { action: 'toggle-help', preventDefault: true },
  '?': { action: 'toggle-help', preventDefault: true },
  Escape: { action: 'close-help' },
};

// What a key press asks for: null when it is ignored or matches nothing,
// otherwise { combo, matched, shortcut } where `matched` is the table key
// that was found ("Executing shortcut" for a combination, "Executing key
// shortcut" for the bare key name).
export function resolveShortcut(event) {
  if (!event.key) return null;
  if (isEditableTarget(event.target) && event.key !== 'Escape') return null;
  const combo = comboText(event);
  if (Object.hasOwn(SHORTCUTS, combo)) return { combo, matched: combo, byKey: false, shortcut: SHORTCUTS[combo] };
  if (Object.hasOwn(SHORTCUTS, event.key)) {
    return { combo, matched: event.key, byKey: true, shortcut: SHORTCUTS[event.key] };
  }
  return { combo, matched: null, byKey: false, shortcut: null };
}

// The same identity as the device list uses: unit id, IP address and port.
export const sameDevice = (a, b) => !!a && !!b && a.id === b.id && a.ip === b.ip && a.port === b.port;

export const previousDeviceText = (device) =>
  device ? `(${device.id} @ ${device.ip}:${device.port})` : '(none)';

export const previousSessionText = (session) => (session ? `(${session.device_id})` : '(none)');

// Rows of the help overlay; `target` marks the two rows that name their target.
export const HELP_SECTIONS = [
  {
    title: 'Navigation',
    rows: [
      { label: 'Device Selection', keys: 'Ctrl + 1' },
      { label: 'Previous Device', keys: 'Ctrl + 2', target: 'device' },
      { label: 'Previous Session', keys: 'Ctrl + 3', target: 'session' },
      { label: 'Device Scanner', keys: 'Ctrl + 4' },
      { label: 'Datalogger', keys: 'Ctrl + 5' },
    ],
  },
  {
    title: 'Workspace',
    rows: [
      { label: 'Save Workspace', keys: 'Ctrl + S' },
      { label: 'Open Workspace', keys: 'Ctrl + O' },
      { label: 'New Workspace', keys: 'Ctrl + N' },
    ],
  },
  {
    title: 'General',
    rows: [
      { label: 'Show Keyboard Shortcuts', keys: 'Ctrl + / or ?' },
      { label: 'Close Dialog', keys: 'Esc' },
    ],
  },
];
