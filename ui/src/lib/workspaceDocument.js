// The workspace document as the front end writes and reads it: pure
// functions from store values to document parts and back.
import { connectionConfigFor } from './connectionConfig.js';
import { defaultFormState } from './deviceRecords.js';

export const UNTITLED_WORKSPACE = 'Untitled Workspace';

const seconds = (secs, nanos = 0) => ({ secs, nanos });

export const SESSION_SETTINGS = [
  'session_id', 'ip', 'port', 'device_id', 'reg_type', 'start_address', 'count', 'interval_ms', 'address_offset',
];

export function connectionRecord(device) {
  const { protocol_params, ...config } = connectionConfigFor(device.ip, device.port, device.id, device.name ?? `Device ${device.id}`);
  const record = { ...config };
  if (device.formState !== undefined && device.formState !== null) record.formState = device.formState;
  record.protocol_params = protocol_params;
  return record;
}

/**
 * A session's settings as the document keeps them, with its labels, its
 * saved traffic log (when given) and its register formats and scaling (when any).
 */
export function sessionRecord(session, labels, savedLogs, registerConfigs) {
  const record = {};
  for (const key of SESSION_SETTINGS) record[key] = session[key];
  record.address_offset = session.address_offset ?? 0;
  if (savedLogs) record.saved_logs = savedLogs;
  record.address_labels = labels ?? {};
  const configs = registerConfigsRecord(registerConfigs);
  if (configs.length) record.register_configs = configs;
  return record;
}

/** The document's list of register settings, by address, from address -> { format, scaling }. */
export function registerConfigsRecord(configs) {
  return Object.entries(configs ?? {})
    .map(([address, { format, scaling }]) => ({ address: Number(address), format, ...(scaling && { scaling }) }))
    .sort((a, b) => a.address - b.address);
}

/** Address -> { format, scaling } of a session record; entries without an address or a format are left out. */
export function registerConfigsFromRecord(list) {
  const configs = {};
  for (const entry of Array.isArray(list) ? list : []) {
    if (!Number.isInteger(entry?.address) || typeof entry.format !== 'string') continue;
    configs[entry.address] = { format: entry.format, ...(entry.scaling && { scaling: entry.scaling }) };
  }
  return configs;
}

/** Indexes of the session's registers that the chart series show (those inside its block). */
export function chartedIndexes(session, series) {
  const indexes = (series ?? []).map((s) => s.register_address - session.start_address);
  return [...new Set(indexes.filter((i) => Number.isInteger(i) && i >= 0 && i < session.count))];
}

export function chartRecord(id, series) {
  const axis = () => ({ min: null, max: null, auto_scale: true, label: 'Value' });
  return {
    id,
    name: `Chart ${id}`,
    series: series ?? [],
    time_window: seconds(300),
    max_points: 1000,
    left_axis: axis(),
    right_axis: axis(),
  };
}

// Written for a logger whose settings are unknown; the back end accepts it on load.
export const defaultLoggerConfig = () => ({
  enabled: true,
  format: 'Csv',
  delimiter: ',',
  include_timestamp: true,
  include_date: true,
  include_time: true,
  include_milliseconds: false,
  rotation: 'None',
  base_file_path: '.',
  filename: 'modbus_data',
  buffer_size: 8192,
  auto_flush_interval: seconds(5),
});

export function loggerRecords(dataLoggers, loggerConfigs) {
  return [...dataLoggers].map(([id, entry]) => {
    let config = loggerConfigs.get(id) ?? entry.config;
    if (!config) {
      console.warn('Logger ' + id + ' has no config, using default');
      config = defaultLoggerConfig();
    }
    return { id, config };
  });
}

/** Session id -> logger id of the sessions the document holds. */
export function heldAssignments(loggerAssignments, sessions) {
  const held = new Set(sessions.map((s) => s.session_id));
  return Object.fromEntries([...loggerAssignments].filter(([sessionId]) => held.has(sessionId)));
}

/**
 * The whole document. `sessions` are the session records already built
 * (with or without their saved traffic logs).
 */
export function buildDocument({ name, devices, sessions, chartData, dataLoggers, loggerConfigs, loggerAssignments, sidebarWidth }) {
  return {
    name: name || UNTITLED_WORKSPACE,
    connections: devices.map(connectionRecord),
    sessions,
    charts: Object.entries(chartData).map(([id, series]) => chartRecord(id, series)),
    loggers: loggerRecords(dataLoggers, loggerConfigs),
    logger_assignments: heldAssignments(loggerAssignments, sessions),
    layout: { sidebar_width: Math.round(sidebarWidth), panel_heights: {}, active_tabs: {} },
  };
}

/**
 * Session records with their traffic logs: the front end's sessions, in its
 * order, each with the saved traffic log the back end holds for it (none when the
 * back end no longer has the session).
 */
export function sessionsWithLogs(frontSessions, labels, backendSessions, registerConfigs = {}) {
  const logs = new Map(backendSessions.map((s) => [s.session_id, s.saved_logs ?? []]));
  return frontSessions
    .filter((s) => s.session_id)
    .map((s) => sessionRecord(s, labels[s.session_id], logs.get(s.session_id) ?? [], registerConfigs[s.session_id]));
}

/** Unit id of a connection id "ip:port:unit"; 1 when its third part is no number or 0. */
export function unitIdOf(connectionId) {
  const unit = parseInt(String(connectionId).split(':')[2], 10);
  return Number.isNaN(unit) || unit === 0 ? 1 : unit;
}

export function deviceFromConnection(connection) {
  const id = unitIdOf(connection.id);
  return {
    id,
    ip: connection.address,
    port: connection.port,
    name: connection.name,
    formState: connection.formState ?? defaultFormState(id),
  };
}

export const sessionFromRecord = (record) => ({
  session_id: record.session_id,
  ip: record.ip,
  port: record.port,
  device_id: record.device_id,
  reg_type: record.reg_type,
  start_address: record.start_address,
  count: record.count,
  interval_ms: record.interval_ms,
  address_offset: record.address_offset ?? 0,
  isDisconnected: true,
});

/** The recent list with `name` at `filePath` first: one entry per path, at most 10. */
export const withHistoryEntry = (history, name, filePath, now = new Date()) =>
  [{ name, filePath, lastOpened: now.toISOString() }, ...history.filter((h) => h.filePath !== filePath)].slice(0, 10);
