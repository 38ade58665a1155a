// The unsaved-changes mark: every change of what the workspace document holds
// sets it, and nothing else does.
import { beforeEach, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { bridgeModuleOf, createFakeBridge, settle } from '../testing/fakeBridge.js';

const fake = createFakeBridge();
vi.mock('../lib/bridge.js', () => bridgeModuleOf(fake));

let s;
let loggers;
beforeEach(async () => {
  fake.reset();
  for (const command of [
    'create_inactive_session', 'create_data_logger', 'assign_job_to_logger', 'unassign_job_from_logger',
    'remove_data_logger', 'update_logger_config', 'remove_monitoring_session', 'update_monitoring_session',
    'clear_job_processing_configs',
  ]) fake.on(command, () => 'ok');
  fake.on('ping_device', () => ({ success: true, latency_ms: 2, error: null }));
  fake.on('kill_monitoring', () => 'Monitoring killed and cleared');
  fake.on('list_data_loggers', () => ['log1']);
  fake.on('get_logging_stats', () => []);
  vi.resetModules();
  s = await import('./index.js');
  loggers = await import('./loggerStore.js');
  await (await import('./monitoringUpdates.js')).initializeBackendListeners();
  await s.loadWorkspace(plant, '/w/plant.json');
  await settle();
  expect(get(s.workspaceModified)).toBe(false);
});

const session = (id) => ({
  session_id: id, ip: '10.0.0.1', port: 502, device_id: 3, reg_type: 'coils', start_address: 0,
  count: 8, interval_ms: 500, address_offset: 0,
});

const plant = {
  name: 'Plant',
  connections: [
    { id: '10.0.0.1:502:3', name: 'Pump', address: '10.0.0.1', port: 502 },
    { id: '10.0.0.2:502:4', name: 'Fan', address: '10.0.0.2', port: 502 },
  ],
  sessions: [
    { ...session('s1'), address_labels: { 0: 'Run' } },
    { ...session('s2'), address_labels: {} },
  ],
  charts: [{ id: 'monitoring_s1', series: [{ id: 'series_1', job_id: 's1_0', register_address: 0, color: '#3b82f6' }] }],
  loggers: [{ id: 'log1', config: { filename: 'f' } }],
  logger_assignments: { s1: 'log1' },
  layout: { sidebar_width: 400, panel_heights: {}, active_tabs: {} },
};

const pump = () => get(s.devices)[0];
const withSeries = (change) => s.chartData.update((map) => ({ ...map, monitoring_s1: change(map.monitoring_s1) }));

test.each([
  ['a device added', () => s.addDevice({ id: 8, ip: '10.0.0.8', port: 502 })],
  ['a device removed', () => s.removeDevice(pump())],
  ['a device renamed', () => s.updateDevice(pump(), { name: 'Boiler' })],
  ['a device form changed', () => s.updateDeviceFormState(pump(), { ...pump().formState, quantity: 9 })],
  ['the devices reordered', () => s.reorderDevices(0, 1)],
  ['a session started', () => s.addMonitoringSession(session('s9'))],
  ['a session removed', () => s.removeMonitoringSession('s2')],
  ["a session's interval changed", () => s.updateMonitoringSession('s1', { interval_ms: 900 })],
  ["a session's offset changed", () => s.updateMonitoringSession('s1', { address_offset: 10 })],
  ['the sessions reordered', () => s.reorderMonitoringSessions(0, 1)],
  ['a register label given', () => s.setAddressLabel('s1', 1, 'Valve')],
  ['a register label cleared', () => s.setAddressLabel('s1', 0, '')],
  ['a chart series added', () => withSeries((list) => [...list, { id: 'series_2', job_id: 's1_1', register_address: 1 }])],
  ['a chart series recoloured', () => withSeries((list) => list.map((x) => ({ ...x, color: '#ef4444' })))],
  ['a chart series removed', () => withSeries(() => [])],
  ['the sidebar resized', () => s.sidebarWidth.set(300)],
  ['a logger created', () => loggers.createLogger('log2', { filename: 'g' })],
  ["a logger's settings changed", () => loggers.applyLoggerConfig('log1', { filename: 'h' })],
  ['a logger removed', () => loggers.removeLogger('log1')],
  ['a session assigned to a logger', () => loggers.assignSessionToLogger('s2', 'log1')],
  ['a session unassigned from its logger', () => loggers.unassignSessionFromLogger('s1')],
])('%s marks the workspace', async (_, change) => {
  await change();
  await settle();
  expect(get(s.workspaceModified)).toBe(true);
});

test.each([
  ['a latency measured', () => s.updateDeviceLatency(pump(), 40)],
  ['a ping failing', () => s.updateDeviceLatency(pump(), null, 'timeout')],
  ['a monitoring update', () => fake.emitToPage('monitoring-update', { session_id: 's1', success: true, values: [1], error: null })],
  ['a device selected', () => s.selectDevice(pump())],
  ['a session selected', () => s.selectMonitoringSession('s1')],
  ['the view switched', () => s.currentView.set('data-logger')],
  ['a register picked for the chart panel', () => s.addTrackedAddress('s1', 2)],
  ['chart points arriving', () => s.registerData.set({ s1_0: [{ address: 0, value: 1, formatted_value: '1', timestamp: 1 }] })],
  ['a one-shot read', () => s.setReadResult('3-10.0.0.1-502', { values: [1] })],
  ['a notification', () => s.notifyInfo('Saved')],
  ['the chart panel hidden', () => s.setChartVisibility('s1', false)],
  ['logger statistics refreshed', () => loggers.refreshLoggingStats()],
  ['the logger list reloaded unchanged', () => loggers.refreshLoggerList()],
  ['the same sidebar width again', () => s.sidebarWidth.set(400)],
  ['a device renamed to its own name', () => s.updateDevice(pump(), { name: 'Pump' })],
  ['a label cleared that was never given', () => s.setAddressLabel('s1', 5, '')],
])('%s leaves the workspace unmarked', async (_, change) => {
  await change();
  await settle();
  expect(get(s.workspaceModified)).toBe(false);
});
