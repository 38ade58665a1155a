import { describe, expect, test, vi } from 'vitest';

vi.mock('../../lib/bridge.js', () => ({ invoke: async () => ({}), listen: async () => () => {}, emit: async () => {} }));
const { checkDeviceSettings } = await import('./deviceSettings.js');

const device = { id: 1, ip: '10.0.0.1', port: 502, name: 'Boiler' };
const others = [device, { id: 2, ip: '10.0.0.1', port: 502, name: 'Pump' }, { id: 1, ip: '10.0.0.9', port: 502 }];
const fields = (changes) => ({ name: 'Boiler', ip: '10.0.0.1', port: 502, deviceId: 1, ...changes });

describe('device settings', () => {
  test.each([
    [{ ip: '  ' }, 'IP address cannot be empty'],
    [{ ip: '10.0.0' }, 'Invalid IPv4 address'],
    [{ ip: '192.168.01.1' }, 'Invalid IPv4 address'],
    [{ port: 70000 }, 'Port must be a number between 1 and 65535'],
    [{ port: '' }, 'Port must be a number between 1 and 65535'],
    [{ deviceId: 0 }, 'Device ID must be a number between 1 and 254'],
    [{ deviceId: 255 }, 'Device ID must be a number between 1 and 254'],
    [{ deviceId: 2 }, 'Pump (Device 2 @ 10.0.0.1:502) already exists in your device list.'],
    [{ ip: '10.0.0.9' }, 'Device 1 @ 10.0.0.9:502 already exists in your device list.'],
  ])('%j is refused: %s', (changes, error) => {
    expect(checkDeviceSettings(fields(changes), device, others)).toEqual({ error });
  });

  test('accepted values are trimmed; a blank name removes the name; its own identity is no conflict', () => {
    expect(checkDeviceSettings(fields({ name: '  ', ip: ' 10.0.0.1 ', port: '1502.9' }), device, others)).toEqual({
      changes: { ip: '10.0.0.1', port: 1502, id: 1, name: undefined },
    });
    expect(checkDeviceSettings(fields({ name: ' Tank ' }), device, others).changes.name).toBe('Tank');
  });
});
