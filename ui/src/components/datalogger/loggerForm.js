// The data logger view's forms and texts: form fields to the logger
// configuration record and back, session texts and file sizes.
import { registerKindName, sessionDisplayAddress } from '../../lib/registers.js';
import { WorkspaceReplaced } from '../../stores/workspaceEpoch.js';

const MB = 1024 * 1024;

export const FORMAT_OPTIONS = [
  { value: 'Csv', label: 'CSV' },
  { value: 'Json', label: 'JSON' },
  { value: 'TabDelimited', label: 'Tab Delimited' },
];

export const ROTATION_OPTIONS = [
  { value: 'Daily', label: 'Daily' },
  { value: 'SessionBased', label: 'Session Based' },
  { value: 'SizeBased', label: 'Size Based' },
  { value: 'None', label: 'None' },
];

/** The edit form of a new logger; the create form adds `loggerId`. */
export const defaultLoggerForm = () => ({
  enabled: true,
  format: 'Csv',
  delimiter: ',',
  includeTimestamp: true,
  includeDate: true,
  includeTime: true,
  includeMilliseconds: false,
  rotation: 'Daily',
  sizeBasedMb: 10,
  baseFilePath: '.',
  filename: 'modbus_data',
  bufferSize: 8192,
  autoFlushIntervalSecs: 5,
});

export const defaultCreateForm = () => ({ loggerId: '', ...defaultLoggerForm() });

export function rotationFromForm(rotation, sizeBasedMb) {
  if (rotation === 'Daily' || rotation === 'SessionBased') return rotation;
  if (rotation === 'SizeBased') return { SizeBased: sizeBasedMb === null ? null : sizeBasedMb * MB };
  return 'None';
}

/** The configuration record the back end reads, keys in its order. */
export const configFromForm = (form) => ({
  enabled: form.enabled,
  format: form.format,
  delimiter: form.delimiter,
  include_timestamp: form.includeTimestamp,
  include_date: form.includeDate,
  include_time: form.includeTime,
  include_milliseconds: form.includeMilliseconds,
  rotation: rotationFromForm(form.rotation, form.sizeBasedMb),
  base_file_path: form.baseFilePath,
  filename: form.filename,
  buffer_size: form.bufferSize,
  auto_flush_interval: { secs: form.autoFlushIntervalSecs, nanos: 0 },
});

/** Rotation of a stored record as the form's choice and size in MB. */
export function rotationToForm(rotation) {
  if (typeof rotation === 'string') return { rotation, sizeBasedMb: 10 };
  if (rotation && typeof rotation === 'object') {
    if (rotation.SizeBased) return { rotation: 'SizeBased', sizeBasedMb: rotation.SizeBased / MB };
    for (const kind of ['Daily', 'SessionBased', 'None']) {
      if (rotation[kind] !== undefined && rotation[kind] !== null) return { rotation: kind, sizeBasedMb: 10 };
    }
  }
  return { rotation: 'Daily', sizeBasedMb: 10 };
}

/** The edit form filled from a stored configuration record. */
export const formFromConfig = (config) => ({
  enabled: config.enabled,
  format: config.format,
  delimiter: config.delimiter,
  includeTimestamp: config.include_timestamp,
  includeDate: config.include_date,
  includeTime: config.include_time,
  includeMilliseconds: config.include_milliseconds,
  ...rotationToForm(config.rotation),
  baseFilePath: config.base_file_path,
  filename: config.filename,
  bufferSize: config.buffer_size,
  autoFlushIntervalSecs: config.auto_flush_interval?.secs || 5,
});

export const rollingFileHint = (filename, format) =>
  `Rolling files will be named: ${filename}_YYYYMMDD_HHMMSS.${String(format ?? '').toLowerCase()}`;

/** Font size of the folder field: long paths get smaller type. */
export const folderFieldFontSize = (path) => (path.length > 60 ? '0.7rem' : path.length > 40 ? '0.8rem' : '0.875rem');

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB'];

/** "500 B", "1.5 KB", "1 MB": two decimals at most. */
export function fileSizeText(bytes) {
  if (!bytes) return '0 B';
  const index = Math.floor(Math.log(bytes) / Math.log(1024));
  const value = Math.round((bytes / 1024 ** index) * 100) / 100;
  return `${value} ${SIZE_UNITS[index]}`;
}

export const registerTypeName = (regType) => registerKindName(regType, 'Registers');

/** "40100-40109": first and last display address of a session's block. */
export function sessionRangeText(session) {
  const first = sessionDisplayAddress(session, 0);
  return `${first}-${first + session.count - 1}`;
}

export function sessionNameText(session) {
  const where = `Device ${session.device_id} @ ${session.ip}:${session.port}`;
  return session.device_name ? `${session.device_name} (${where})` : where;
}

export const sessionDetailText = (session) => `${registerTypeName(session.reg_type)} • Reg: ${sessionRangeText(session)}`;

/** A drop-down entry of a session that has no logger yet. */
export const sessionChoiceText = (session) => `${sessionNameText(session)} - ${sessionDetailText(session)}`;

/** A failure as the view shows it: its phrase and the error's message (or the error itself). */
export const failureMessage = (phrase, error) =>
  // Answered once another workspace came, a call did not fail: its text tells what came of it.
  error instanceof WorkspaceReplaced ? error.message : phrase + (error?.message ?? String(error));

/** The listed sessions assigned to a logger, in assignment order: what its card lists and counts. */
export const assignedSessions = (loggerId, assignments, sessions) =>
  [...assignments]
    .filter(([, logger]) => logger === loggerId)
    .map(([sessionId]) => sessions.find((s) => s.session_id === sessionId))
    .filter(Boolean);
