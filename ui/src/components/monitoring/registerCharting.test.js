import { beforeEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { createFakeBridge } from '../../testing/fakeBridge.js';

const fake = createFakeBridge();
vi.mock('../../lib/bridge.js', () => ({
  invoke: (c, a) => fake.invoke(c, a),
  listen: (e, h) => fake.listen(e, h),
  emit: async () => {},
  hasBridge: () => false,
}));

let stores;
let charting;
let resume;
beforeEach(async () => {
  fake.reset();
  fake.on('get_register_processing_config', () => null);
  vi.resetModules();
  stores = await import('../../stores/index.js');
  charting = await import('./registerCharting.js');
  resume = await import('./resume.js');
});

const session = (id = 's1') => ({
  session_id: id, ip: '127.0.0.1', port: 502, device_id: 1, reg_type: 'holding_registers',
  start_address: 100, count: 20, interval_ms: 100, address_offset: 0, values: [],
});

const series = (id) => get(stores.chartData)[`monitoring_${id}`] ?? [];
const tracked = (id) => [...(get(stores.sessionTrackedAddresses)[id] ?? [])];

describe('charting registers', () => {
  test('earlier responses of the traffic log become the new series history', async () => {
    fake.on('get_modbus_logs', () => [
      { direction: 'Tx', timestamp: 10, session_data: null },
      { direction: 'Rx', timestamp: 11, session_data: { start_address: 100, values: [0, 0, 42] } },
    ]);
    stores.setAddressLabel('s1', 2, 'Flow');
    await charting.toggleChart(session(), 2);
    expect(tracked('s1')).toEqual([2]);
    expect(series('s1')).toEqual([
      expect.objectContaining({ job_id: 's1_102', register_address: 102, label: 'Flow', color: '#3B82F6', axis: 'Left', visible: true }),
    ]);
    expect(get(stores.registerData).s1_102).toEqual([{ address: 102, value: 42, formatted_value: '42', timestamp: 11 }]);

    await charting.toggleChart(session(), 2);
    expect(tracked('s1')).toEqual([]);
    expect('monitoring_s1' in get(stores.chartData)).toBe(false);
    expect(get(stores.registerData).s1_102).toHaveLength(1);
  });

  test('a configured register\'s history is processed as its live values are, each reading once', async () => {
    fake.on('get_modbus_logs', () => [
      { direction: 'Rx', timestamp: 11, session_data: { start_address: 100, values: [0, 1000, 7] } },
      { direction: 'Rx', timestamp: 12, session_data: { start_address: 100, values: [0, 1000, 7] } },
      { direction: 'Rx', timestamp: 13, session_data: { start_address: 100, values: [0, 1010, 7] } },
    ]);
    fake.on('get_register_processing_config', () => ({ format: 'UInt16', scaling: { enabled: true, scale_factor: 0.01, offset: 0, units: 'bar' } }));
    fake.on('process_register_data', ({ rawData }) => ({
      register_value: { formatted_value: String(rawData[0]) },
      scaled_value: rawData[0] / 100,
      scaled_display: `${rawData[0] / 100} bar`,
    }));
    await charting.toggleChart(session(), 1);
    expect(get(stores.registerData).s1_101).toEqual([
      { address: 101, value: 10, formatted_value: '10 bar', timestamp: 11 },
      { address: 101, value: 10, formatted_value: '10 bar', timestamp: 12 },
      { address: 101, value: 10.1, formatted_value: '10.1 bar', timestamp: 13 },
    ]);
    expect(fake.argsOf('process_register_data').map((a) => [a.jobId, a.address, a.rawData])).toEqual([
      ['s1', 101, [1000]],
      ['s1', 101, [1010]],
    ]);
  });

  test("a change of another session answered while the history is read leaves the history in place", async () => {
    let answerLogs;
    fake.on('get_modbus_logs', () => new Promise((resolve) => (answerLogs = () => resolve([
      { direction: 'Rx', timestamp: 11, session_data: { start_address: 100, values: [0, 0, 42] } },
    ]))));
    fake.on('update_monitoring_session', () => 'ok');
    const charted = charting.toggleChart(session(), 2);
    await vi.waitFor(() => expect(answerLogs).toBeDefined());
    await stores.updateMonitoringSession('s2', { interval_ms: 900 });
    answerLogs();
    await charted;
    expect([tracked('s1'), get(stores.registerData).s1_102]).toEqual([[2], [{ address: 102, value: 42, formatted_value: '42', timestamp: 11 }]]);
  });

  test('a 13th register is refused and not marked as charted', async () => {
    fake.on('get_modbus_logs', () => []);
    for (let i = 0; i < 13; i++) await charting.toggleChart(session(), i);
    expect(series('s1')).toHaveLength(12);
    expect(tracked('s1')).toHaveLength(12);
    expect(tracked('s1')).not.toContain(12);
    expect(series('s1')[11].color).toBe('#F43F5E');
    expect(get(stores.notifications).map((n) => n.message)).toContain('Maximum of 12 data series supported');
  });

  test('a failed history load still charts the register', async () => {
    fake.on('get_modbus_logs', () => { throw 'Session not found'; });
    await charting.toggleChart(session(), 0);
    expect(tracked('s1')).toEqual([0]);
    expect(series('s1')).toHaveLength(1);
  });

  test('the selector result makes the charted set exactly the selection', async () => {
    fake.on('get_modbus_logs', () => []);
    await charting.chartExactly(session(), [1, 2, 3]);
    await charting.chartExactly(session(), [3, 5]);
    expect(tracked('s1').sort()).toEqual([3, 5]);
    expect(series('s1').map((s) => s.register_address)).toEqual([103, 105]);
  });

  test('chart points of two sessions never mix', () => {
    const a = session('a');
    const b = session('b');
    charting.writeChartPoint(a, 0, 1, { value: 1, text: '1' }, 1000, null);
    charting.writeChartPoint(b, 0, 2, { value: 2, text: '2' }, 1000, null);
    charting.writeChartPoint(a, 0, 1, { value: 1, text: '1' }, 1000, null);
    expect(get(stores.registerData)).toEqual({
      a_100: [{ address: 100, value: 1, formatted_value: '1', timestamp: 1000 }],
      b_100: [{ address: 100, value: 2, formatted_value: '2', timestamp: 1000 }],
    });
  });

  test('series take the labels of their registers', async () => {
    fake.on('get_modbus_logs', () => []);
    await charting.toggleChart(session(), 4);
    charting.followLabels(session(), { 4: 'Pressure' });
    expect(series('s1')[0].label).toBe('Pressure');
    charting.followLabels(session(), {});
    expect(series('s1')[0].label).toBe('Pressure');
  });
});

describe('resume', () => {
  test('labels, formats and scaling, charted registers, series and logger move to the new session', async () => {
    fake.on('get_modbus_logs', () => []);
    fake.on('list_enhanced_connections', () => []);
    fake.on('create_enhanced_connection', () => 'c1');
    fake.on('read_register', () => ({ values: [1, 2] }));
    fake.on('start_monitoring', () => 'ok');
    fake.on('remove_monitoring_session', () => 'ok');
    fake.on('assign_job_to_logger', () => 'ok');
    fake.on('update_register_format', () => 'ok');
    fake.on('update_register_scaling', () => 'ok');
    const old = { ...session('old'), isDisconnected: true, device_name: 'Pump' };
    stores.monitoringSessions.set([old]);
    stores.currentMonitoringSessionId.set('old');
    stores.setAddressLabel('old', 1, 'Speed');
    const scaling = { enabled: true, scale_factor: 2, offset: 10, units: 'rpm' };
    const { sessionRegisterConfigs, setRegisterConfig } = await import('../../stores/sessionStore.js');
    setRegisterConfig('old', 101, { format: 'Int16' });
    setRegisterConfig('old', 102, { scaling });
    await charting.toggleChart(old, 1);
    const { loggerAssignments } = await import('../../stores/loggerStore.js');
    loggerAssignments.set(new Map([['old', 'log1']]));

    await resume.resumeSession(old);

    const newId = get(stores.currentMonitoringSessionId);
    expect(newId).not.toBe('old');
    expect(get(stores.monitoringSessions).map((s) => s.session_id)).toEqual([newId]);
    expect(get(stores.sessionAddressLabels)).toEqual({ [newId]: { 1: 'Speed' } });
    expect(tracked(newId)).toEqual([1]);
    expect(series(newId)).toEqual([expect.objectContaining({ job_id: `${newId}_101` })]);
    expect(series('old')).toEqual([]);
    expect(get(loggerAssignments).get(newId)).toBe('log1');
    expect(get(sessionRegisterConfigs)).toEqual({ [newId]: { 101: { format: 'Int16' }, 102: { format: 'UInt16', scaling } } });
    expect(fake.argsOf('update_register_format').map((a) => [a.jobId, a.address, a.newFormat]))
      .toEqual([[newId, 101, 'Int16'], [newId, 102, 'UInt16']]);
    expect(fake.argsOf('update_register_scaling')).toEqual([{ jobId: newId, address: 102, scalingConfig: scaling }]);
    expect(fake.argsOf('start_monitoring')[0].config).toMatchObject({ device_name: 'Pump', start_address: 100, address_offset: 0 });
  });
});
