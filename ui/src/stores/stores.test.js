import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { createFakeBridge, settle } from '../testing/fakeBridge.js';

const fake = createFakeBridge();
vi.mock('../lib/bridge.js', () => ({
  invoke: (c, a) => fake.invoke(c, a),
  listen: (e, h) => fake.listen(e, h),
  emit: async () => {},
}));

let s;
let pings;
beforeEach(async () => {
  fake.reset();
  fake.on('ping_device', () => ({ success: true, latency_ms: 3, error: null }));
  vi.resetModules();
  s = await import('./index.js');
  pings = await import('./deviceStore.js');
});
// Each added device pings every 5 s (real time, outside the fake-timer
// cases): left running, a slow case would count another case's ping.
afterEach(() => pings.stopAllDevicePings());

const A = { id: 1, ip: '10.0.0.1', port: 502, name: 'A' };
const B = { id: 2, ip: '10.0.0.1', port: 502, name: 'B' };
const C = { id: 1, ip: '10.0.0.2', port: 502, name: 'C' };

describe('devices', () => {
  test('a device is known by unit id, address and port, not by name', () => {
    s.addDevice(A);
    s.addDevice({ ...A, name: 'other name' });
    s.addDevice(B);
    expect(get(s.devices).map((d) => d.name)).toEqual(['A', 'B']);
  });

  test('a new record starts without latency and with the default form of its unit id', () => {
    s.addDevice({ id: 7, ip: '192.168.1.100', port: 502, latency: 12, latencyError: 'old' });
    const [d] = get(s.devices);
    expect(d.latency).toBeNull();
    expect(d.latencyError).toBeNull();
    expect(d.formState).toEqual({
      deviceId: 7, registerType: 'holding_registers', startAddress: '', quantity: 10,
      pollingInterval: 1000, addressIsHex: false, addressOffset: 0,
    });
  });

  test.each([
    [0, 2, ['B', 'C', 'A']],
    [2, 0, ['C', 'A', 'B']],
    [1, 1, ['A', 'B', 'C']],
  ])('reorderDevices(%i, %i)', (from, to, names) => {
    [A, B, C].forEach((d) => s.addDevice(d));
    s.reorderDevices(from, to);
    expect(get(s.devices).map((d) => d.name)).toEqual(names);
  });

  test('removing the selected device goes back to the welcome view; another keeps the view', () => {
    [A, B].forEach((d) => s.addDevice(d));
    s.selectDevice(get(s.devices)[0]);
    s.removeDevice(B);
    expect(get(s.currentView)).toBe('modbus-reader');
    s.removeDevice({ ...A, name: undefined });
    expect(get(s.selectedDevice)).toBeNull();
    expect(get(s.currentView)).toBe('device-selection');
  });

  test('updates reach the selected copy; the form state only the list entry', () => {
    s.addDevice(A);
    s.selectDevice(get(s.devices)[0]);
    s.updateDevice(A, { name: 'Renamed' });
    s.updateDeviceLatency(A, 9);
    s.updateDeviceFormState(A, { deviceId: 5 });
    expect(get(s.selectedDevice)).toMatchObject({ name: 'Renamed', latency: 9 });
    expect(get(s.selectedDevice).formState.deviceId).toBe(1);
    expect(get(s.devices)[0].formState).toEqual({ deviceId: 5 });
  });
});

describe('selection', () => {
  test('a device and a session are never selected together; the last of each is kept', () => {
    s.addDevice(A);
    s.selectDevice(get(s.devices)[0]);
    s.selectMonitoringSession('s1');
    expect(get(s.selectedDevice)).toBeNull();
    expect(get(s.lastSelectedDevice)).toMatchObject({ name: 'A' });
    s.selectDevice(get(s.devices)[0]);
    expect(get(s.currentMonitoringSessionId)).toBeNull();
    expect(get(s.lastSelectedSession)).toBe('s1');
    s.selectedDevice.set(null);
    expect(get(s.lastSelectedDevice)).toMatchObject({ name: 'A' });
  });
});

test('the shown session is told of its own updates only', () => {
  s.monitoringSessions.set([{ session_id: 's1', pollCount: 0 }, { session_id: 's2', pollCount: 0 }]);
  s.selectMonitoringSession('s1');
  const told = [];
  const stop = s.currentMonitoringSession.subscribe((record) => told.push(record?.pollCount));
  const bump = (id) =>
    s.monitoringSessions.update((list) => list.map((x) => (x.session_id === id ? { ...x, pollCount: x.pollCount + 1 } : x)));
  bump('s2');
  bump('s2');
  bump('s1');
  stop();
  expect(told).toEqual([0, 1]);
});

describe('device ping loop', () => {
  test.each([
    ['answer with latency', () => ({ success: true, latency_ms: 12, error: null }), 12, null],
    ['failed ping with a reason', () => ({ success: false, latency_ms: 0, error: 'Connection timeout' }), null, 'Connection timeout'],
    ['failed ping without a reason', () => ({ success: false, latency_ms: 0, error: null }), null, 'Ping failed'],
    ['failed call', () => { throw 'no route'; }, null, 'Ping failed: no route'],
  ])('%s', async (_, answer, latency, latencyError) => {
    fake.on('ping_device', answer);
    s.addDevice(A);
    await settle();
    expect(get(s.devices)[0]).toMatchObject({ latency, latencyError });
  });

  test('one timer per device; a stopped loop pings no more', async () => {
    vi.useFakeTimers();
    try {
      s.addDevice(A);
      const { startDevicePing, stopDevicePing } = await import('./deviceStore.js');
      startDevicePing(A, 1000);
      await settle();
      const before = fake.argsOf('ping_device').length;
      await vi.advanceTimersByTimeAsync(3000);
      expect(fake.argsOf('ping_device').length - before).toBe(3);
      stopDevicePing(A);
      await vi.advanceTimersByTimeAsync(5000);
      expect(fake.argsOf('ping_device').length - before).toBe(3);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('sessions', () => {
  const session = (id) => ({ session_id: id, ip: '10.0.0.1', port: 502, device_id: 1, reg_type: 'coils', start_address: 0, count: 2, interval_ms: 1000 });

  test.each([
    ['answers', () => 'ok'],
    ['fails', () => { throw 'backend down'; }],
  ])('removing a session whose back-end removal %s removes all the stores hold for it, and only that', async (_, answer) => {
    fake.on('remove_monitoring_session', answer);
    fake.on('unassign_job_from_logger', () => { throw 'logger gone'; });
    const { loggerAssignments } = await import('./loggerStore.js');
    s.addMonitoringSession(session('s1'));
    s.addMonitoringSession(session('s1_2'));
    s.chartData.set({ monitoring_s1: [{ id: 'series_1' }], monitoring_s1_2: [{ id: 'series_2' }], main: [] });
    const point = { address: 0, value: 1, formatted_value: '1', timestamp: 1 };
    // s1_2_5 is register 5 of session s1_2, not a register of s1.
    s.registerData.set({ s1_0: [point], s1_7: [point], s1_2_5: [point], main_3: [point] });
    s.setAddressLabel('s1', 0, 'Pump');
    s.addTrackedAddress('s1', 0);
    s.setChartVisibility('s1', true);
    loggerAssignments.set(new Map([['s1', 'log1'], ['s1_2', 'log1']]));
    await s.removeMonitoringSession('s1');
    expect(get(s.monitoringSessions).map((x) => x.session_id)).toEqual(['s1_2']);
    expect(get(s.sessionAddressLabels)).toEqual({});
    expect(get(s.sessionTrackedAddresses)).toEqual({});
    expect(get(s.chartVisibilityState)).toEqual({});
    expect(Object.keys(get(s.chartData))).toEqual(['monitoring_s1_2', 'main']);
    expect(Object.keys(get(s.registerData))).toEqual(['s1_2_5', 'main_3']);
    expect([...get(loggerAssignments)]).toEqual([['s1_2', 'log1']]);
    expect(fake.argsOf('unassign_job_from_logger')).toEqual([{ jobId: 's1' }]);
  });

  test.each([
    ['  Pump 1 ', { 3: 'Pump 1' }],
    ['   ', undefined],
    [null, undefined],
  ])('setAddressLabel(%j)', (label, expected) => {
    s.setAddressLabel('s1', 3, label);
    expect(get(s.sessionAddressLabels).s1).toEqual(expected);
  });

  test('the last label or tracked register of a session takes its entry with it', () => {
    s.setAddressLabel('s1', 1, 'a');
    s.setAddressLabel('s1', 1, '');
    s.addTrackedAddress('s1', 4);
    s.removeTrackedAddress('s1', 4);
    expect(get(s.sessionAddressLabels)).toEqual({});
    expect(get(s.sessionTrackedAddresses)).toEqual({});
  });
});

describe('notifications', () => {
  test.each([
    ['notifySuccess', 'success', 'Success', 3000],
    ['notifyError', 'error', 'Error', 5000],
    ['notifyWarning', 'warning', 'Warning', 4000],
    ['notifyInfo', 'info', '', 3000],
  ])('%s gives type %s, title %j and lasts %i ms', (helper, type, title, duration) => {
    vi.useFakeTimers();
    try {
      s[helper]('hello');
      expect(get(s.notifications)[0]).toMatchObject({ message: 'hello', type, title });
      vi.advanceTimersByTime(duration - 1);
      expect(get(s.notifications)).toHaveLength(1);
      vi.advanceTimersByTime(1);
      expect(get(s.notifications)).toHaveLength(0);
    } finally {
      vi.useRealTimers();
    }
  });

  test('duration 0 stays until removed; ids only grow', () => {
    const first = s.addNotification('stays', 'info', '', 0);
    const second = s.addNotification('too', 'info', '', 0);
    expect(second).toBeGreaterThan(first);
    s.removeNotification(first);
    expect(get(s.notifications).map((n) => n.message)).toEqual(['too']);
  });
});

describe('page covers', () => {
  test('the page is covered until the last of overlapping covers goes; a cover released twice counts once', () => {
    expect(get(s.pageCovered)).toBe(false);
    const first = s.coverPage();
    const second = s.coverPage();
    first();
    first();
    expect(get(s.pageCovered)).toBe(true);
    second();
    expect(get(s.pageCovered)).toBe(false);
  });
});

describe('page steps (spinners, markers)', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test.each([
    ['activityStep', 125, [0, 1, 2, 3, 4, 5, 6, 7, 0]],
    ['pulseStep', 1000, [0, 1, 0, 1, 0, 1, 0, 1, 0]],
  ])('%s moves every %i ms while shown; the steps wait under a cover; no timer once none is shown; shown again, it starts anew', (name, interval, steps) => {
    const seen = [];
    const stop = s[name].subscribe((step) => seen.push(step));
    vi.advanceTimersByTime(interval * 8);
    expect(seen).toEqual(steps);
    const uncover = s.coverPage();
    vi.advanceTimersByTime(interval * 4);
    expect(seen).toHaveLength(9);
    uncover();
    vi.advanceTimersByTime(interval);
    expect(seen.at(-1)).toBe(1);
    stop();
    expect(vi.getTimerCount()).toBe(0);

    const again = [];
    const stopAgain = s[name].subscribe((step) => again.push(step));
    vi.advanceTimersByTime(interval * 2);
    stopAgain();
    expect(again).toEqual(steps.slice(0, 3));
  });
  test('the spinners, markers and other waiters share one clock; a waiter that comes in a tick is called from the next', () => {
    const ticks = [];
    const stopSpinner = s.activityStep.subscribe((step) => ticks.push(`spinner ${step}`));
    const stopPulse = s.pulseStep.subscribe((step) => ticks.push(`pulse ${step}`));
    let stopLater = null;
    const stopOnce = s.onMarkerTick(() => {
      ticks.push('once');
      stopOnce();
      stopLater = s.onMarkerTick(() => ticks.push('later'));
    });
    expect(vi.getTimerCount()).toBe(1);
    ticks.length = 0;
    vi.advanceTimersByTime(s.MARKER_TICK_MS * 8);
    expect(ticks.slice(0, 4)).toEqual(['spinner 1', 'once', 'spinner 2', 'later']);
    // The pulse moves in the tick that brings the spinner round.
    expect(ticks.slice(-3)).toEqual(['spinner 0', 'pulse 1', 'later']);
    stopSpinner();
    stopPulse();
    stopLater();
    expect(vi.getTimerCount()).toBe(0);
  });

  test('held ticks wait for the last hold; the tick due meanwhile comes in a task after the release; a release twice counts once', () => {
    const seen = [];
    const stop = s.activityStep.subscribe((step) => seen.push(step));
    const first = s.holdMarkerTicks();
    const second = s.holdMarkerTicks();
    vi.advanceTimersByTime(s.MARKER_TICK_MS * 3);
    first();
    first();
    vi.advanceTimersByTime(0);
    expect(seen).toEqual([0]);
    second();
    expect(seen).toEqual([0]);
    vi.advanceTimersByTime(0);
    expect(seen).toEqual([0, 1]);
    // Released, the clock keeps its pace.
    vi.advanceTimersByTime(s.MARKER_TICK_MS);
    expect(seen).toEqual([0, 1, 2]);
    stop();

    // A tick left waiting when the clock stopped is not given to the next marker shown.
    const hold = s.holdMarkerTicks();
    const stopHeld = s.activityStep.subscribe(() => {});
    vi.advanceTimersByTime(s.MARKER_TICK_MS);
    stopHeld();
    const again = [];
    const stopAgain = s.activityStep.subscribe((step) => again.push(step));
    vi.advanceTimersByTime(100);
    hold();
    vi.advanceTimersByTime(0);
    expect(again).toEqual([0]);
    stopAgain();
  });

  test("the pulse: the time under a cover does not count, nor the time before it is shown; the wall clock set back stops nothing", () => {
    const seen = [];
    const stopSpinner = s.activityStep.subscribe(() => {});
    // Shown while the clock runs and its ticks are held.
    const release = s.holdMarkerTicks();
    vi.advanceTimersByTime(990);
    const stop = s.pulseStep.subscribe((step) => seen.push(step));
    vi.advanceTimersByTime(10);
    release();
    vi.advanceTimersByTime(500);
    const uncover = s.coverPage();
    vi.advanceTimersByTime(3000);
    uncover();
    vi.advanceTimersByTime(375);
    expect(seen).toEqual([0]);
    vi.advanceTimersByTime(125);
    expect(seen).toEqual([0, 1]);
    vi.setSystemTime(Date.now() - 3600_000);
    vi.advanceTimersByTime(1000);
    expect(seen).toEqual([0, 1, 0]);
    stop();
    stopSpinner();
  });

  test('late ticks: the pulse keeps its pace of a second, the spinner moves a step a tick; a tick at once after a held one waits for the next', () => {
    const flips = [];
    const spins = [];
    const stopPulse = s.pulseStep.subscribe(() => flips.push(Date.now()));
    const stopSpinner = s.activityStep.subscribe((step) => spins.push(step));
    const start = Date.now();
    // A busy page: ticks come 375 ms apart.
    for (let i = 0; i < 16; i++) {
      const release = s.holdMarkerTicks();
      vi.advanceTimersByTime(375);
      release();
      vi.advanceTimersByTime(0);
    }
    expect(flips.slice(1).map((at) => Math.round((at - start) / 1000))).toEqual([1, 2, 3, 4, 5, 6]);
    expect(spins).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0]);
    // A held tick let go 25 ms before the clock's own: that one is let pass.
    const release = s.holdMarkerTicks();
    vi.advanceTimersByTime(225);
    release();
    vi.advanceTimersByTime(50);
    expect(spins).toHaveLength(18);
    vi.advanceTimersByTime(s.MARKER_TICK_MS);
    expect(spins).toHaveLength(19);
    stopPulse();
    stopSpinner();
  });
});
