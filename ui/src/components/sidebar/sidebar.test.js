import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createFakeBridge, settle } from '../../testing/fakeBridge.js';

const fake = createFakeBridge();
vi.mock('../../lib/bridge.js', () => ({
  invoke: (c, a) => fake.invoke(c, a),
  listen: (e, h) => fake.listen(e, h),
  emit: async () => {},
}));

const text = await import('./sidebarText.js');

describe('list texts', () => {
  test.each([
    [{ latency: null, latencyError: null }, 'Checking connection...'],
    [{ latency: 12, latencyError: null }, 'Latency: 12ms'],
    [{ latency: 0, latencyError: null }, 'Latency: 0ms'],
    [{ latency: null, latencyError: 'Ping failed: Connection failed: refused' }, 'Ping failed: Ping failed: Connection failed: refused'],
  ])('ping tooltip of %j', (device, tooltip) => {
    expect(text.pingTooltip(device)).toBe(tooltip);
  });

  test.each([
    [{ reg_type: 'holding_registers', start_address: 0, count: 10 }, 'Reg: 40000 - 40009'],
    [{ reg_type: 'holding_registers', start_address: 0, count: 1 }, 'Reg: 40000'],
    [{ reg_type: 'input_registers', start_address: 5, count: 2, address_offset: 1 }, 'Reg: 30006 - 30007'],
    [{ reg_type: 'coils', start_address: 3, count: 4 }, 'Reg: 3 - 6'],
    [{ reg_type: 'discrete_inputs', start_address: 0, count: 8 }, 'Reg: 10000 - 10007'],
  ])('session range of %j', (session, range) => {
    expect(text.sessionRangeText(session)).toBe(range);
  });

  test.each([
    [{ lastUpdateTimestamp: 9000, interval_ms: 1000 }, true],
    [{ lastUpdateTimestamp: 8000, interval_ms: 1000 }, false], // exactly twice the interval ago
    [{ lastUpdateTimestamp: 5000 }, false], // interval defaults to 1000
    [{ interval_ms: 100000 }, true], // never updated counts from 0
  ])('activity at 10 s of %j', (session, active) => {
    expect(text.isSessionActive(session, 10000)).toBe(active);
  });

  test('titles fall back to the unit id', () => {
    expect(text.deviceTitle({ id: 4 })).toBe('Device 4');
    expect(text.deviceTitle({ id: 4, name: 'Meter' })).toBe('Meter');
    expect(text.sessionTitle({ device_id: 9 })).toBe('Device 9');
  });

  test.each([[100, 240], [240, 240], [599, 599], [900, 600]])('width %i is kept at %i', (w, kept) => {
    expect(text.clampSidebarWidth(w)).toBe(kept);
  });
});

describe('device ping loops', () => {
  let stores, pings;
  const pinged = () => fake.argsOf('ping_device').length;

  beforeEach(async () => {
    vi.useFakeTimers();
    fake.reset();
    fake.on('ping_device', () => ({ success: true, latency_ms: 1, error: null }));
    vi.resetModules();
    stores = await import('../../stores/index.js');
    pings = await import('./devicePings.js');
  });
  afterEach(() => vi.useRealTimers());

  const A = { id: 1, ip: '10.0.0.1', port: 502 };
  const B = { id: 2, ip: '10.0.0.1', port: 502 };

  test('one loop per listed device, every 5 s; removed devices and the last sidebar stop theirs', async () => {
    stores.devices.set([{ ...A }]);
    const release = pings.holdDevicePings();
    await settle();
    expect(pinged()).toBe(1);

    stores.addDevice(B); // the store starts one too: the device still has one loop
    await settle();
    const before = pinged();
    await vi.advanceTimersByTimeAsync(5000);
    expect(pinged() - before).toBe(2);

    stores.removeDevice(B);
    await vi.advanceTimersByTimeAsync(5000);
    expect(pinged() - before).toBe(3);

    release();
    await vi.advanceTimersByTimeAsync(20000);
    expect(pinged() - before).toBe(3);
  });

  test('a second sidebar (the narrow-screen overlay) neither restarts nor stops the loops', async () => {
    stores.devices.set([{ ...A }]);
    const column = pings.holdDevicePings();
    await settle();
    const overlay = pings.holdDevicePings();
    overlay();
    overlay(); // releasing twice counts once
    await settle();
    expect(pinged()).toBe(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(pinged()).toBe(2);
    column();
    await vi.advanceTimersByTimeAsync(10000);
    expect(pinged()).toBe(2);
  });
});
