import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { createFakeBridge } from '../testing/fakeBridge.js';

const fake = createFakeBridge();
vi.mock('./bridge.js', () => ({
  invoke: (c, a) => fake.invoke(c, a),
  listen: (e, h) => fake.listen(e, h),
  emit: async () => {},
  createWebviewWindow: () => { throw new Error('no windows here'); },
}));

let api;
let stores;
let pings;
beforeEach(async () => {
  fake.reset();
  fake.on('ping_device', () => ({ success: true, latency_ms: 1, error: null }));
  vi.resetModules();
  stores = await import('../stores/index.js');
  pings = await import('../stores/deviceStore.js');
  // The verbs that change stores live with them.
  const { addDeviceManually, startMonitoring, stopMonitoring, updateMonitoringSession } = stores;
  api = { ...(await import('./backendApi.js')), addDeviceManually, startMonitoring, stopMonitoring, updateMonitoringSession };
});
// Each added device pings every 5 s of real time: left running, a slow case
// would count another case's ping.
afterEach(() => pings.stopAllDevicePings());

const request = (changes = {}) => ({
  ip: '127.0.0.1', port: 502, device_id: 1, reg_type: 'holding_registers',
  start_address: 0, count: 10, interval_ms: 1000, address_offset: 0, ...changes,
});

describe('isValidIPv4', () => {
  test.each([
    ['0.0.0.0', true], ['255.255.255.255', true], ['192.168.1.10', true],
    ['256.1.1.1', false], ['1.2.3', false], ['1.2.3.4.5', false], ['01.2.3.4', false], ['1.2.3.00', false],
    ['1..3.4', false], [' 1.2.3.4', false], ['1.2.3.4 ', false], ['+1.2.3.4', false], ['1.2.3.-4', false],
    ['', false], [null, false],
  ])('%j → %s', (text, valid) => expect(api.isValidIPv4(text)).toBe(valid));
});

describe('request checks', () => {
  test.each([
    [{ ip: '' }, 'Invalid IP address'],
    [{ ip: '1.2.3' }, 'Invalid IP address'],
    [{ port: 0 }, 'Port must be a number between 1 and 65535'],
    [{ port: 65536 }, 'Port must be a number between 1 and 65535'],
    [{ port: 'abc' }, 'Port must be a number between 1 and 65535'],
    [{ device_id: 255 }, 'Device ID must be a number between 1 and 254'],
    [{ start_address: null }, 'Start address must be a valid number between 0 and 65535'],
    [{ start_address: 65536 }, 'Start address must be a valid number between 0 and 65535'],
    [{ count: 126 }, 'Count must be a number between 1 and 125'],
    [{ count: 0 }, 'Count must be a number between 1 and 125'],
  ])('readRegister refuses %j before sending anything', async (changes, text) => {
    await expect(api.readRegister(request(changes))).rejects.toThrow(`Read failed: Error: ${text}`);
    expect(fake.calls).toEqual([]);
  });

  test('numbers as decimal text and start address 0 pass; the whole request goes under "req"', async () => {
    fake.on('read_register', () => ({ values: [1], hex_values: ['0x0001'], message: 'ok' }));
    await api.readRegister(request({ port: '502', start_address: 0 }));
    expect(fake.argsOf('read_register')).toEqual([{ req: request({ port: '502' }) }]);
  });

  test('a back-end failure reads as the phrase and the back end text', async () => {
    fake.on('read_register', () => { throw 'Modbus read error: I/O error: connection refused'; });
    await expect(api.readRegister(request())).rejects.toThrow('Read failed: Modbus read error: I/O error: connection refused');
  });
});

describe('startMonitoring', () => {
  beforeEach(() => {
    fake.on('list_enhanced_connections', () => []);
    fake.on('create_enhanced_connection', ({ config }) => config.id);
    fake.on('read_register', () => ({ values: [7, 8], hex_values: null, message: 'Read' }));
    fake.on('start_monitoring', ({ config }) => 'Monitoring started for session: ' + config.session_id);
  });

  test('an interval under 100 ms fails before any call', async () => {
    await expect(api.startMonitoring(request({ interval_ms: 99 }))).rejects.toThrow(
      'Failed to start monitoring: Error: Polling interval must be at least 100ms');
    expect(fake.calls).toEqual([]);
  });

  test('a new session is pooled under "ip:port:unit", started and selected', async () => {
    const session = await api.startMonitoring(request({ device_name: 'PLC' }));
    expect(fake.commands()).toEqual(['list_enhanced_connections', 'create_enhanced_connection', 'read_register', 'start_monitoring']);
    expect(fake.argsOf('create_enhanced_connection')[0].config).toMatchObject({
      id: '127.0.0.1:502:1', name: 'Device 1 @ 127.0.0.1:502', address: '127.0.0.1', port: 502, protocol: 'Tcp',
    });
    expect(session).toMatchObject({ connection_id: '127.0.0.1:502:1', values: [7, 8], lastUpdateTimestamp: 0, device_name: 'PLC' });
    expect(session.session_id).toMatch(/^session_\d+_[0-9a-z]{1,9}$/);
    expect(get(stores.currentMonitoringSession)).toMatchObject({ session_id: session.session_id, isDisconnected: false });
    expect(get(stores.currentView)).toBe('monitoring-live');
  });

  test.each([
    ['the same address', '127.0.0.1:502:3', 502, true],
    ['a longer port with the same start', '127.0.0.1:502:1', 50, true],
    ['another address', '127.0.0.2:502:1', 502, false],
  ])('a listed connection of %s is reused: %s', async (_, listed, port, reused) => {
    fake.on('list_enhanced_connections', () => [listed]);
    fake.on('get_enhanced_connection_health', () => 'Healthy');
    const session = await api.startMonitoring(request({ port }));
    expect(session.connection_id === listed).toBe(reused);
    expect(fake.commands().includes('create_enhanced_connection')).toBe(!reused);
  });

  test('connection bookkeeping failures never stop the start', async () => {
    fake.on('list_enhanced_connections', () => { throw 'pool broken'; });
    const session = await api.startMonitoring(request());
    expect(session.connection_id).toBeNull();
  });

  test('a failed test read starts nothing and adds nothing', async () => {
    fake.on('read_register', () => { throw 'Failed to connect to Modbus device: refused'; });
    await expect(api.startMonitoring(request())).rejects.toThrow(
      'Failed to start monitoring: Error: Read failed: Failed to connect to Modbus device: refused');
    expect(fake.commands()).not.toContain('start_monitoring');
    expect(get(stores.monitoringSessions)).toEqual([]);
  });

  test('a refused start leaves no session in the stores', async () => {
    fake.on('start_monitoring', () => { throw 'boom'; });
    await expect(api.startMonitoring(request())).rejects.toThrow('Failed to start monitoring: boom');
    expect(get(stores.monitoringSessions)).toEqual([]);
  });
});

describe('stopMonitoring', () => {
  const sessions = (...specs) =>
    stores.monitoringSessions.set(specs.map(([id, connection_id, isDisconnected]) => ({ session_id: id, connection_id, isDisconnected })));

  test.each([
    ['another live session shares the connection', [['s2', 'c1', false]], false],
    ['the only other sessions are paused', [['s2', 'c1', true]], true],
    ['no other session', [], true],
  ])('%s → released: %s', async (_, others, released) => {
    fake.on('stop_monitoring', ({ sessionId }) => 'Monitoring stopped for session: ' + sessionId);
    fake.on('disconnect_enhanced_connection', () => 'Connection c1 disconnected');
    sessions(['s1', 'c1', false], ...others);
    expect(await api.stopMonitoring('s1')).toBe('Monitoring stopped for session: s1');
    expect(fake.commands().includes('disconnect_enhanced_connection')).toBe(released);
    expect(get(stores.monitoringSessions)[0].isDisconnected).toBe(false);
  });

  test('a failed stop is reported with its phrase', async () => {
    fake.on('stop_monitoring', () => { throw 'nope'; });
    await expect(api.stopMonitoring('s1')).rejects.toThrow('Failed to stop monitoring: nope');
  });
});

describe('addDeviceManually', () => {
  test('a blank name is left out; select false keeps the view', async () => {
    const result = await api.addDeviceManually('10.0.0.5', 502, 3, '   ', false);
    expect(result).toEqual({ success: true, device: { id: 3, ip: '10.0.0.5', port: 502 } });
    expect(get(stores.devices)[0]).not.toHaveProperty('name');
    expect(get(stores.selectedDevice)).toBeNull();
    expect(get(stores.currentView)).toBe('device-selection');
  });

  test('a duplicate answers the listed device; an invalid address throws the bare text', async () => {
    await api.addDeviceManually('10.0.0.5', 502, 3, ' Pump ');
    expect(get(stores.selectedDevice)).toMatchObject({ name: 'Pump' });
    const dup = await api.addDeviceManually('10.0.0.5', 502, 3, 'Other');
    expect(dup).toMatchObject({ success: false, isDuplicate: true, message: 'Device 3 @ 10.0.0.5:502 already exists' });
    expect(dup.existingDevice.name).toBe('Pump');
    await expect(api.addDeviceManually('10.0.0.5 ', 502, 3)).rejects.toThrow(/^Invalid IPv4 address$/);
  });
});

test('updateMonitoringSession checks only the keys given and merges after the back end accepted', async () => {
  fake.on('update_monitoring_session', ({ sessionId }) => `Session ${sessionId} updated successfully`);
  stores.monitoringSessions.set([{ session_id: 's1', count: 5, address_offset: 0 }]);
  await expect(api.updateMonitoringSession('s1', { count: 200 })).rejects.toThrow(
    'Failed to update session: Error: Count must be a number between 1 and 125');
  await api.updateMonitoringSession('s1', { count: 20, address_offset: 100 });
  expect(get(stores.monitoringSessions)[0]).toMatchObject({ count: 20, address_offset: 100 });
  expect(fake.argsOf('update_monitoring_session')).toEqual([{ sessionId: 's1', updates: { count: 20, address_offset: 100 } }]);
});
