// The front end's one way to the back end: every command it sends is named
// here. Each function checks its arguments, sends its command, and turns any
// failure into one error whose message starts with the function's own phrase;
// the few at the end pass the back end's answer and error text on unchanged.
// What a command changes in the stores is done by the stores' own actions.
import { invoke } from './bridge.js';
import { openChartWindow } from './chartWindows.js';
import { isValidIPv4, monitoringRequestError, monitoringUpdateError } from './requestChecks.js';
import { connectionConfigFor } from './connectionConfig.js';

export { isValidIPv4, openChartWindow };

/** Text form of a failure: a back-end error text as it is, a front-end error as "Error: message". */
export const failureText = (error) => String(error);

// Runs `body` and re-throws any failure behind `phrase`.
async function wrapped(phrase, body) {
  try {
    return await body();
  } catch (error) {
    throw new Error(`${phrase}: ${failureText(error)}`);
  }
}

const command = (phrase, name, args) => wrapped(phrase, () => invoke(name, args));

export function generateSessionId() {
  return `session_${Date.now()}_${Math.random().toString(36).substring(2, 11)}`;
}

function checkRequest(request, withInterval) {
  const problem = monitoringRequestError(request, withInterval);
  if (problem) throw new Error(problem);
}

export const readRegister = (request) =>
  wrapped('Read failed', () => {
    checkRequest(request, false);
    return invoke('read_register', { req: request });
  });

// Finds or opens the pooled connection a new session is recorded with; never fails the start.
async function connectionForSession(request) {
  let connectionId = null;
  try {
    const address = `${request.ip}:${request.port}`;
    const listed = (await listEnhancedConnections()).find((id) => id.includes(address));
    if (listed) {
      connectionId = listed;
      console.log('Reusing existing connection: ' + listed);
      console.log('Connection health: ' + (await getEnhancedConnectionHealth(listed)));
    } else {
      const name = `Device ${request.device_id} @ ${request.ip}:${request.port}`;
      connectionId = await createEnhancedConnection(request.ip, request.port, name, request.device_id);
      console.log('Created new enhanced connection: ' + connectionId);
    }
  } catch (error) {
    console.warn('Failed to create enhanced connection, will use simple connection:', error);
  }
  return connectionId;
}

/**
 * Starts a session in the back end after a test read and answers its
 * record; the session store's `startMonitoring` then lists it.
 */
export async function startMonitoringSession(request) {
  try {
    checkRequest(request, true);
    const connectionId = await connectionForSession(request);
    console.log('Testing device connection before starting monitoring...');
    const test = await readRegister(request);
    console.log('Test read successful:', test);
    const session = {
      ...request,
      session_id: generateSessionId(),
      connection_id: connectionId,
      lastUpdateTimestamp: 0,
      hasUnviewedChanges: false,
      values: test?.values ?? [],
    };
    console.log('Monitoring started:', await invoke('start_monitoring', { config: session }));
    return session;
  } catch (error) {
    console.error('Failed to start monitoring:', error);
    throw new Error(`Failed to start monitoring: ${failureText(error)}`);
  }
}

/**
 * Stops a session in the back end, then releases its pooled connection
 * unless another live session of `sessionsNow()` (the sessions as they are
 * once the stop is answered) uses it.
 */
export async function stopMonitoringSession(sessionId, sessionsNow) {
  const answer = await command('Failed to stop monitoring', 'stop_monitoring', { sessionId });
  const sessions = sessionsNow();
  const connectionId = sessions.find((s) => s.session_id === sessionId)?.connection_id;
  if (connectionId) {
    const others = sessions.filter(
      (s) => s.session_id !== sessionId && s.connection_id === connectionId && !s.isDisconnected,
    ).length;
    if (others === 0) {
      try {
        await disconnectEnhancedConnection(connectionId);
        console.log('Disconnected unused connection: ' + connectionId);
      } catch (error) {
        console.warn('Failed to disconnect connection:', error);
      }
    } else {
      console.log('Keeping connection ' + connectionId + ' - used by ' + others + ' other session(s)');
    }
  }
  return answer;
}

/** Changes a running session's settings in the back end; the session store merges them once accepted. */
export const updateMonitoringSettings = (sessionId, changes) =>
  wrapped('Failed to update session', () => {
    const problem = monitoringUpdateError(changes);
    if (problem) throw new Error(problem);
    return invoke('update_monitoring_session', { sessionId, updates: changes });
  });

export const createInactiveSession = (config, savedLogs = []) =>
  command('Failed to create inactive session', 'create_inactive_session', { config, savedLogs: savedLogs ?? [] });
export const getAllSessionsWithLogs = () => command('Failed to get sessions with logs', 'get_all_sessions_with_logs');
export const getModbusLogs = (sessionId) => command('Failed to get logs', 'get_modbus_logs', { sessionId });
export const getModbusLogTail = (sessionId, logId, seen) =>
  command('Failed to get logs', 'get_modbus_log_tail', { sessionId, logId, seen });
export const clearModbusLogs = (sessionId) => command('Failed to clear logs', 'clear_modbus_logs', { sessionId });
export const setLoggingEnabled = (sessionId, enabled) =>
  command('Failed to set logging', 'set_logging_enabled', { sessionId, enabled });
export const scanDeviceRange = (request) => command('Device scan failed', 'scan_device_range', { request });
export const cancelDeviceScan = () => command('Failed to cancel scan', 'cancel_device_scan');
export const pingDevice = (ip, port) => command('Ping failed', 'ping_device', { ip, port });

// The unit id completes the pooled connection's id, so a later start finds and reuses it.
export const createEnhancedConnection = (ip, port, name, unitId = 1) =>
  command('Failed to create enhanced connection', 'create_enhanced_connection', {
    config: connectionConfigFor(ip, port, unitId, name),
  });

export const disconnectEnhancedConnection = (connectionId) =>
  wrapped('Failed to disconnect', async () => {
    const answer = await invoke('disconnect_enhanced_connection', { connectionId });
    console.log('Disconnected enhanced connection: ' + connectionId);
    return answer;
  });

export const listEnhancedConnections = () => command('Failed to list connections', 'list_enhanced_connections');
export const getEnhancedConnectionHealth = (connectionId) =>
  command('Failed to get connection health', 'get_enhanced_connection_health', { connectionId });
export const getRegisterProcessingConfig = (jobId, address) =>
  command('Failed to get processing config', 'get_register_processing_config', { jobId, address });

// A register's processing settings change only by the calls below (a
// session's removal takes its settings with it), so the answers of
// getRegisterProcessingConfig are kept per job and address until one of
// them is sent for that job, and again once it is answered: an answer asked
// meanwhile may predate the change.
const knownSettings = new Map(); // job id -> Map(address -> promise of the answer)
// The answers of those promises that were kept and have come: read without
// a turn of their own for every value logged.
const answeredSettings = new Map(); // job id -> Map(address -> answer)

/** The answer of getRegisterProcessingConfig, asked once until the job's settings change. */
export function registerProcessingConfigOnce(jobId, address) {
  let job = knownSettings.get(jobId);
  if (!job) knownSettings.set(jobId, (job = new Map()));
  let answer = job.get(address);
  if (!answer) {
    answer = getRegisterProcessingConfig(jobId, address);
    job.set(address, answer);
    answer.then(
      (settings) => {
        if (knownSettings.get(jobId)?.get(address) !== answer) return;
        if (!answeredSettings.has(jobId)) answeredSettings.set(jobId, new Map());
        answeredSettings.get(jobId).set(address, settings);
      },
      // A failure is not kept: the next value asks again.
      () => {
        if (job.get(address) === answer) job.delete(address);
      },
    );
  }
  return answer;
}

/** What registerProcessingConfigOnce has answered for the register, if it has; else undefined. */
export const answeredRegisterProcessingConfig = (jobId, address) => answeredSettings.get(jobId)?.get(address);

const forgetSettings = (jobId) => {
  knownSettings.delete(jobId);
  answeredSettings.delete(jobId);
};
const forgettingKnownSettings = (jobId, send) => {
  forgetSettings(jobId);
  return send().finally(() => forgetSettings(jobId));
};

export const updateRegisterFormat = (jobId, address, newFormat, formatConfig = null) =>
  forgettingKnownSettings(jobId, () =>
    command('Failed to update format', 'update_register_format', { jobId, address, newFormat, formatConfig }));
export const updateRegisterScaling = (jobId, address, scalingConfig) =>
  forgettingKnownSettings(jobId, () =>
    command('Failed to update scaling', 'update_register_scaling', { jobId, address, scalingConfig }));
export const updateRegisterLabel = (jobId, address, label) =>
  forgettingKnownSettings(jobId, () => command('Failed to update label', 'update_register_label', { jobId, address, label }));
export const clearJobProcessingConfigs = (jobId) =>
  forgettingKnownSettings(jobId, () =>
    command('Failed to clear register settings', 'clear_job_processing_configs', { jobId }));
export const removeMonitoringSession = (sessionId) =>
  forgettingKnownSettings(sessionId, () => command('Failed to remove session', 'remove_monitoring_session', { sessionId }));
export const processRegisterData = (jobId, address, rawData, quality) =>
  command('Failed to process register data', 'process_register_data', { jobId, address, rawData, quality });
export const createDataLogger = (loggerId, config) =>
  command('Failed to create logger', 'create_data_logger', { loggerId, config });
export const removeDataLogger = (loggerId) => command('Failed to remove logger', 'remove_data_logger', { loggerId });
export const updateLoggerConfig = (loggerId, config) =>
  command('Failed to update logger config', 'update_logger_config', { loggerId, config });
export const listDataLoggers = () => command('Failed to list loggers', 'list_data_loggers');

export async function assignJobToLogger(jobId, loggerId) {
  console.debug('assignJobToLogger', { jobId, loggerId });
  try {
    const answer = await command('Failed to assign job to logger', 'assign_job_to_logger', { jobId, loggerId });
    console.debug('assignJobToLogger answer', answer);
    return answer;
  } catch (error) {
    console.error('assignJobToLogger failed', error);
    throw error;
  }
}

export const unassignJobFromLogger = (jobId) =>
  command('Failed to unassign job', 'unassign_job_from_logger', { jobId });
export const flushAllLoggers = () => command('Failed to flush loggers', 'flush_all_loggers');
export const getLoggingStats = () => command('Failed to get logging stats', 'get_logging_stats');

// Sent as they are: their callers handle the back end's own error text.
export const killMonitoring = () => invoke('kill_monitoring', {});
// The rows of several updates in one call, a list of rows (log_register_data_command's
// request) each; answers for each update null, or the error that ended its rows.
export const logRegisterDataBatch = (updates) => invoke('log_register_data_batch', { updates });
export const exitApp = () => invoke('close_app');
export const saveWorkspaceFile = (workspace, filePath) => invoke('save_workspace', { workspace, filePath });
export const loadWorkspaceFile = (filePath) => invoke('load_workspace', { filePath });
export const createNewWorkspace = (name) => invoke('create_new_workspace', { name });
export const listWorkspaces = () => invoke('list_workspaces');
export const loadStartupWorkspace = () => invoke('load_startup_workspace');
export const getStartupWorkspace = () => invoke('get_startup_workspace');
export const setStartupWorkspacePath = (workspacePath) => invoke('set_startup_workspace', { workspacePath });
export const isAutoSaveEnabled = () => invoke('is_auto_save_enabled');
export const setBackendAutoSave = (enabled) => invoke('set_auto_save_enabled', { enabled });
