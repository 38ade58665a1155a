// A session's block moved through its settings: what the stores keep by
// position follows the registers, and updates read meanwhile are not taken.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { createFakeBridge, settle } from '../testing/fakeBridge.js';

const fake = createFakeBridge();
vi.mock('../lib/bridge.js', () => ({
  invoke: (c, a) => fake.invoke(c, a),
  listen: (e, h) => fake.listen(e, h),
  emit: async () => {},
  hasBridge: () => false,
}));

let s, updates;
beforeEach(async () => {
  fake.reset();
  vi.resetModules();
  s = await import('./index.js');
  updates = await import('./monitoringUpdates.js');
});

const SESSION = {
  session_id: 's1', ip: '127.0.0.1', port: 502, device_id: 1, reg_type: 'holding_registers',
  start_address: 0, count: 20, interval_ms: 1000, values: Array.from({ length: 20 }, (_, i) => 100 + i),
};
const series = (address, label) => ({
  id: `series_${address}`, job_id: `s1_${address}`, register_address: address, label, color: '#3B82F6', axis: 'Left', visible: true,
});

function setUp() {
  s.addMonitoringSession(SESSION);
  s.setAddressLabel('s1', 2, 'Pump');
  s.setAddressLabel('s1', 0, 'Inlet');
  s.addTrackedAddress('s1', 2);
  s.addTrackedAddress('s1', 1);
  s.chartData.set({ monitoring_s1: [series(2, 'Pump'), series(1, 'Register 40001')] });
  s.registerData.set({ s1_2: [{ address: 2, value: 102, formatted_value: '102', timestamp: 1 }], s1_1: [] });
}

describe('moving a session\'s block', () => {
  test.each([
    // changes, labels (a register left out keeps its label outside the
    // block), charted positions, series addresses, values shown at positions 0..2
    [{ start_address: 2 }, { '-2': 'Inlet', 0: 'Pump' }, [0], [2], [102, 103, 104]],
    [{ start_address: 1, count: 3 }, { '-1': 'Inlet', 1: 'Pump' }, [0, 1], [2, 1], [101, 102, 103]],
    [{ count: 2 }, { 0: 'Inlet', 2: 'Pump' }, [1], [1], [100, 101, undefined]],
    [{ interval_ms: 500 }, { 0: 'Inlet', 2: 'Pump' }, [1, 2], [2, 1], [100, 101, 102]],
    [{ start_address: 40 }, { '-40': 'Inlet', '-38': 'Pump' }, [], [], [undefined, undefined, undefined]],
  ])('%o', async (changes, labels, charted, addresses, values) => {
    fake.on('update_monitoring_session', () => 'ok');
    setUp();
    await s.updateMonitoringSession('s1', changes);
    expect(get(s.sessionAddressLabels).s1).toEqual(labels);
    expect([...(get(s.sessionTrackedAddresses).s1 ?? [])].sort()).toEqual(charted);
    expect((get(s.chartData).monitoring_s1 ?? []).map((x) => x.register_address)).toEqual(addresses);
    // A series keeps drawing its own register: its job id and label stay.
    for (const x of get(s.chartData).monitoring_s1 ?? []) expect(x.job_id).toBe(`s1_${x.register_address}`);
    // Points of a series that left the block go with it.
    expect(Object.keys(get(s.registerData)).sort()).toEqual(addresses.map((a) => `s1_${a}`).sort());
    const record = get(s.monitoringSessions)[0];
    expect([0, 1, 2].map((i) => record.values[i])).toEqual(values);
  });

  test('a label left out of a narrowed block comes back with its register and is saved meanwhile', async () => {
    fake.on('update_monitoring_session', () => 'ok');
    setUp();
    await s.updateMonitoringSession('s1', { count: 2 });
    const saved = s.getCurrentWorkspaceState().sessions[0].address_labels;
    expect(saved).toEqual({ 0: 'Inlet', 2: 'Pump' });
    await s.updateMonitoringSession('s1', { start_address: 1 });
    await s.updateMonitoringSession('s1', { start_address: 0, count: 20 });
    expect(get(s.sessionAddressLabels).s1).toEqual({ 0: 'Inlet', 2: 'Pump' });
  });

  test('a refused change moves nothing', async () => {
    fake.on('update_monitoring_session', () => {
      throw 'Session not found';
    });
    setUp();
    await expect(s.updateMonitoringSession('s1', { start_address: 2 })).rejects.toThrow();
    expect(get(s.sessionAddressLabels).s1).toEqual({ 0: 'Inlet', 2: 'Pump' });
    expect(get(s.monitoringSessions)[0].start_address).toBe(0);
  });

  test('an update that arrives while the change is on its way is not taken; later ones are', async () => {
    let answer;
    fake.on('update_monitoring_session', () => new Promise((resolve) => (answer = resolve)));
    setUp();
    const change = s.updateMonitoringSession('s1', { start_address: 2 });
    await settle();
    updates.handleMonitoringUpdate({ session_id: 's1', timestamp: 5, values: Array(20).fill(7), success: true });
    expect(get(s.monitoringSessions)[0].values[0]).toBe(100);
    answer('ok');
    await change;
    updates.handleMonitoringUpdate({ session_id: 's1', timestamp: 6, values: Array(20).fill(8), success: true });
    expect(get(s.monitoringSessions)[0].values[0]).toBe(8);
    expect(get(s.monitoringSessions)[0].pollCount).toBe(1);
  });
});
