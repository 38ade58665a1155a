// Event names, spelled as the back end and the windows send them.
export const MONITORING_UPDATE = 'monitoring-update';
export const MONITORING_UPDATES_BATCH = 'monitoring-updates-batch';
export const APP_CLOSE_REQUESTED = 'app-close-requested';
export const AUTO_SAVE_REQUESTED = 'auto-save-requested';
export const SCAN_PROGRESS = 'scan-progress';
export const SCAN_RESULT = 'scan-result';
export const SCAN_COMPLETE = 'scan-complete';
export const DEVICE_SCAN_STATUS = 'device-scan-status';
export const DEVICE_SCAN_PROGRESS = 'device-scan-progress';

// From the desktop program: a file the page offered as a download could not
// be written ({ path, message }).
export const DOWNLOAD_FAILED = 'pellorin://download-failed';

// Between windows.
export const CHART_REGISTER_DATA_SYNC_BATCH = 'chart-register-data-sync-batch';
export const CHART_CONFIG_SYNC = 'chart-config-sync';
export const CHART_REQUEST_SYNC = 'chart-request-sync';
// To a chart's pop-out: {chartId, newChartId?, title?}, the chart it shows
// from now on (a resumed session's chart) and its title.
export const CHART_POPOUT_UPDATE = 'chart-popout-update';

// Inside the main window (plain DOM events on window).
export const KEYBOARD_SAVE_WORKSPACE = 'keyboard-save-workspace';
export const KEYBOARD_OPEN_WORKSPACE = 'keyboard-open-workspace';
export const KEYBOARD_NEW_WORKSPACE = 'keyboard-new-workspace';
export const HIDE_CHART = 'hideChart';
