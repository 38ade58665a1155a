import { beforeEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { createFakeBridge, settle } from '../../testing/fakeBridge.js';

const fake = createFakeBridge();
vi.mock('../../lib/bridge.js', () => ({
  invoke: (c, a) => fake.invoke(c, a),
  listen: (e, h) => fake.listen(e, h),
  emit: async () => {},
}));

const form = await import('./scanForm.js');

const fields = (changes = {}) => ({ ip: '192.168.1.100', port: 502, startDevice: 1, endDevice: 10, timeoutMs: 1000, ...changes });

describe('scan form', () => {
  test.each([
    [{}, {}],
    [{ ip: '' }, { ip: 'IP address is required' }],
    [{ ip: '   ' }, { ip: 'IP address is required' }],
    [{ ip: '192.168.01.1' }, { ip: 'Invalid IP address format' }],
    [{ ip: ' 10.0.0.1' }, { ip: 'Invalid IP address format' }],
    [{ port: null }, { port: 'Port must be a valid number' }],
    [{ port: 65536 }, { port: 'Port must be between 1 and 65535' }],
    [{ startDevice: 10, endDevice: 5 }, { endDevice: 'End device must be >= start device' }],
    [{ startDevice: 0, endDevice: 5 }, { startDevice: 'Start device must be a valid number' }],
    [{ startDevice: 248 }, { startDevice: 'Start device must be between 1 and 247' }],
    [{ endDevice: 1.5 }, { endDevice: 'End device must be a valid number' }],
    [{ timeoutMs: 0 }, { timeoutMs: 'Timeout must be a valid number' }],
    [{ timeoutMs: 10001 }, { timeoutMs: 'Timeout must be between 1 and 10000ms' }],
  ])('%j', (changes, expected) => {
    const failing = Object.fromEntries(Object.entries(form.scanFieldMessages(fields(changes))).filter(([, m]) => m));
    expect(failing).toEqual(expected);
  });

  test('saved settings take the defaults for emptied fields, and keep invalid values', () => {
    expect(form.settingsFromFields({ ip: '', port: null, startDevice: 0, endDevice: 300, timeoutMs: '' })).toEqual({
      ip: '192.168.1.100', port: 502, startDevice: 1, endDevice: 300, timeoutMs: 1000,
    });
  });

  const found = [
    { device_id: 2, device_info: { vendor_name: 'Unknown Vendor', product_code: 'Unknown Product' } },
    { device_id: 3, device_info: { slave_id_info: 'Device 3 responded to function 0x11' } },
    { device_id: 12, device_info: null },
  ];
  test.each([
    ['', [2, 3, 12]],
    ['2', [2, 12]],
    ['VENDOR', [2]],
    ['pump', [3]],
    ['nothing', []],
  ])('search %j shows %j', (query, ids) => {
    expect(form.searchFound(found, query, { 3: 'Pump room' }).map((u) => u.device_id)).toEqual(ids);
  });

  test('summary line', () => {
    expect(form.foundSummary(1, 1, { ip: '127.0.0.1', port: 502 })).toBe('1 of 1 device discovered on 127.0.0.1:502');
    expect(form.foundSummary(2, 3, { ip: '127.0.0.1', port: 502 })).toBe('2 of 3 devices discovered on 127.0.0.1:502');
  });
});

describe('a scan in flight', () => {
  let scan, stores, answerScan;
  const status = (current_method, progress_percent, last_message = '') => ({
    current_device: 0, current_method, last_message, timestamp: 1, progress_percent,
  });
  const unit = (device_id, success = true) => ({
    device_id, success, response_time_ms: 1, error: null, discovery_method: 'Safe Read Operations', device_info: null,
  });
  const config = { ip: '127.0.0.1', port: 502, startDevice: 1, endDevice: 20, timeoutMs: 100 };

  beforeEach(async () => {
    fake.reset();
    fake.on('scan_device_range', () => new Promise((resolve) => (answerScan = resolve)));
    fake.on('cancel_device_scan', () => 'Scan cancellation requested');
    vi.resetModules();
    stores = await import('../../stores/index.js');
    scan = await import('./deviceScan.js');
  });

  const state = () => get(stores.deviceScannerState);
  const foundIds = () => state().foundDevices.map((u) => u.device_id);

  test('events count only from the scan\'s own opening status; the answer settles the lists', async () => {
    const done = scan.startDeviceScan(config);
    await settle();
    expect(fake.argsOf('scan_device_range')).toEqual([{ request: { ip: '127.0.0.1', port: 502, start_device: 1, end_device: 20, timeout_ms: 100 } }]);
    fake.emitToPage('device-scan-progress', unit(7)); // a late result of an earlier scan
    fake.emitToPage('device-scan-status', status('TCP Connectivity Test', 0));
    fake.emitToPage('device-scan-progress', unit(2));
    fake.emitToPage('device-scan-progress', unit(3, false));
    expect(foundIds()).toEqual([2]);
    expect(state().scanResults).toHaveLength(2);

    answerScan([unit(2), unit(3, false), unit(12)]); // 12's event is still on its way
    await done;
    expect(foundIds()).toEqual([2, 12]);
    expect(get(scan.scanRun)).toMatchObject({ inFlight: false, scanning: false });
    fake.emitToPage('device-scan-progress', unit(12));
    expect(foundIds()).toEqual([2, 12]);
  });

  test('a Stop pressed before the back end has begun the scan is sent once it has', async () => {
    const done = scan.startDeviceScan(config);
    await settle();
    await scan.stopDeviceScan();
    expect(fake.commands()).not.toContain('cancel_device_scan');
    fake.emitToPage('device-scan-status', status('TCP Connectivity Test', 0));
    await settle();
    expect(fake.argsOf('cancel_device_scan')).toHaveLength(1);
    answerScan([]);
    await done;
  });

  test('after Stop the view is idle, but no new scan or clearing starts until the scan has answered', async () => {
    const done = scan.startDeviceScan(config);
    await settle();
    fake.emitToPage('device-scan-status', status('TCP Connectivity Test', 0));
    await scan.stopDeviceScan();
    expect(fake.commands()).toContain('cancel_device_scan');
    expect(get(scan.scanRun)).toMatchObject({ inFlight: true, scanning: false });

    scan.startDeviceScan({ ...config, ip: '127.0.0.2' });
    scan.clearScanResults();
    await settle();
    expect(fake.argsOf('scan_device_range')).toHaveLength(1);
    expect(state().scanConfig.ip).toBe('127.0.0.1');

    answerScan([]);
    await done;
    scan.clearScanResults();
    expect(state().scanConfig).toBeNull();
  });

  test('a failed TCP test ends the scanning state at once and shows the back end\'s text', async () => {
    const done = scan.startDeviceScan(config);
    await settle();
    fake.emitToPage('device-scan-status', status('TCP Connectivity Test', 0));
    fake.emitToPage('device-scan-status', status('TCP Test Failed', 100, 'Cannot connect to 127.0.0.1:502 - scan aborted'));
    expect(get(scan.scanRun)).toMatchObject({ inFlight: true, scanning: false });
    expect(state()).toMatchObject({ scanCompleted: true, errors: [{ message: 'Cannot connect to 127.0.0.1:502 - scan aborted', timestamp: 1 }] });
    fake.emitToPage('device-scan-progress', unit(1, false));
    answerScan([unit(1, false), unit(2, false)]);
    await done;
    expect(state().scanResults).toHaveLength(2);
    expect(state().foundDevices).toEqual([]);
  });

  test('a failing scan command shows its message', async () => {
    fake.on('scan_device_range', () => {
      throw 'invalid args `request`';
    });
    await scan.startDeviceScan(config);
    expect(state().errors.map((e) => e.message)).toEqual(['Device scan failed: invalid args `request`']);
    expect(get(scan.scanRun).inFlight).toBe(false);
  });
});
