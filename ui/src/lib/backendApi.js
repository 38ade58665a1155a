// The front end's one way to the back end: each function checks its
// arguments, sends its command, and turns any failure into one error whose
// message starts with the function's own phrase.
import { get } from 'svelte/store';
import { invoke } from './bridge.js';
import { addDevice, devices, sameDevice, selectDevice } from '../stores/deviceStore.js';
import { addMonitoringSession, monitoringSessions } from '../stores/sessionStore.js';
import { initializeBackendListeners } from './monitoringUpdates.js';
import { openChartWindow } from './chartWindows.js';
import { monitoringRequestError, monitoringUpdateError } from './requestChecks.js';

export { initializeBackendListeners, openChartWindow };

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

/** Dotted IPv4 address: four decimal parts 0-255 without leading zeros. */
export function isValidIPv4(text) {
  if (typeof text !== 'string') return false;
  const parts = text.split('.');
  return parts.length === 4 && parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255 && String(Number(p)) === p);
}

export function generateSessionId() {
  return `session_${Date.now()}_${Math.random().toString(36).substring(2, 11)}`;
}

export async function addDeviceManually(ip, port, unitId, name, select = true) {
  if (!isValidIPv4(ip)) throw new Error('Invalid IPv4 address');
  const device = { id: unitId, ip, port };
  const trimmed = typeof name === 'string' ? name.trim() : '';
  if (trimmed) device.name = trimmed;
  const existing = get(devices).find((d) => sameDevice(d, device));
  if (existing) {
    return {
      success: false,
      isDuplicate: true,
      existingDevice: existing,
      message: `Device ${unitId} @ ${ip}:${port} already exists`,
    };
  }
  addDevice(device);
  if (select) selectDevice(get(devices).find((d) => sameDevice(d, device)) ?? device);
  return { success: true, device };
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

/** Id of the pooled connection kept for a device address: "ip:port:unit", as workspace files name them. */
export const connectionIdFor = (ip, port, unitId) => `${ip}:${port}:${unitId}`;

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

export async function startMonitoring(request) {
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
    addMonitoringSession(session);
    return session;
  } catch (error) {
    console.error('Failed to start monitoring:', error);
    throw new Error(`Failed to start monitoring: ${failureText(error)}`);
  }
}

export async function stopMonitoring(sessionId) {
  const answer = await command('Failed to stop monitoring', 'stop_monitoring', { sessionId });
  const sessions = get(monitoringSessions);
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

export const updateMonitoringSession = (sessionId, changes) =>
  wrapped('Failed to update session', async () => {
    const problem = monitoringUpdateError(changes);
    if (problem) throw new Error(problem);
    const answer = await invoke('update_monitoring_session', { sessionId, updates: changes });
    monitoringSessions.update((list) => list.map((s) => (s.session_id === sessionId ? { ...s, ...changes } : s)));
    return answer;
  });

export const removeMonitoringSession = (sessionId) =>
  command('Failed to remove session', 'remove_monitoring_session', { sessionId });
export const createInactiveSession = (config, savedLogs = []) =>
  command('Failed to create inactive session', 'create_inactive_session', { config, savedLogs: savedLogs ?? [] });
export const getAllSessionsWithLogs = () => command('Failed to get sessions with logs', 'get_all_sessions_with_logs');
export const getModbusLogs = (sessionId) => command('Failed to get logs', 'get_modbus_logs', { sessionId });
export const clearModbusLogs = (sessionId) => command('Failed to clear logs', 'clear_modbus_logs', { sessionId });
export const setLoggingEnabled = (sessionId, enabled) =>
  command('Failed to set logging', 'set_logging_enabled', { sessionId, enabled });
export const scanDeviceRange = (request) => command('Device scan failed', 'scan_device_range', { request });
export const cancelDeviceScan = () => command('Failed to cancel scan', 'cancel_device_scan');
export const pingDevice = (ip, port) => command('Ping failed', 'ping_device', { ip, port });

/** The connection configuration of a device address, as workspace files hold them. */
export function connectionConfigFor(ip, port, unitId, name) {
  const seconds = (secs, nanos = 0) => ({ secs, nanos });
  return {
    id: connectionIdFor(ip, port, unitId),
    name: name ?? `${ip}:${port}`,
    protocol: 'Tcp',
    address: ip,
    port,
    timeout: seconds(5),
    retry_count: 3,
    addressing_mode: 'ZeroBased',
    protocol_params: {
      tcp: {
        connect_timeout: seconds(5),
        read_timeout: seconds(3),
        write_timeout: seconds(3),
        keep_alive: true,
        no_delay: true,
      },
      rtu: {
        baud_rate: 9600, data_bits: 8, stop_bits: 'One', parity: 'None', flow_control: 'None',
        inter_frame_delay: seconds(0, 10000000), response_timeout: seconds(1),
      },
      ascii: {
        baud_rate: 9600, data_bits: 7, stop_bits: 'One', parity: 'Even', flow_control: 'None',
        inter_frame_delay: seconds(0, 10000000), response_timeout: seconds(1),
      },
    },
  };
}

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
export const updateRegisterFormat = (jobId, address, newFormat, formatConfig = null) =>
  command('Failed to update format', 'update_register_format', { jobId, address, newFormat, formatConfig });
export const updateRegisterScaling = (jobId, address, scalingConfig) =>
  command('Failed to update scaling', 'update_register_scaling', { jobId, address, scalingConfig });
export const updateRegisterLabel = (jobId, address, label) =>
  command('Failed to update label', 'update_register_label', { jobId, address, label });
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
