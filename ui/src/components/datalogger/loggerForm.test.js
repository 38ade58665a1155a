import { describe, expect, test } from 'vitest';
import {
  configFromForm,
  defaultCreateForm,
  defaultLoggerForm,
  failureMessage,
  fileSizeText,
  folderFieldFontSize,
  formFromConfig,
  rollingFileHint,
  rotationFromForm,
  rotationToForm,
  sessionChoiceText,
  sessionDetailText,
  sessionNameText,
} from './loggerForm.js';
import { WorkspaceReplaced } from '../../stores/workspaceEpoch.js';

describe('rotation between form and record', () => {
  test.each([
    ['Daily', 10, 'Daily'],
    ['SessionBased', 10, 'SessionBased'],
    ['None', 10, 'None'],
    ['SizeBased', 10, { SizeBased: 10485760 }],
    ['SizeBased', 1.5, { SizeBased: 1572864 }],
    ['SizeBased', 0.3, { SizeBased: 0.3 * 1048576 }],
    ['SizeBased', null, { SizeBased: null }],
    ['anything', 10, 'None'],
  ])('form %s with %j MB sends %j', (rotation, mb, sent) => {
    expect(rotationFromForm(rotation, mb)).toEqual(sent);
  });

  test.each([
    ['Daily', 'Daily', 10],
    ['None', 'None', 10],
    [{ SizeBased: 10485760 }, 'SizeBased', 10],
    [{ SizeBased: 1572864 }, 'SizeBased', 1.5],
    [{ SizeBased: 0 }, 'Daily', 10],
    [{ SessionBased: null, None: true }, 'None', 10],
    [{ SessionBased: {} }, 'SessionBased', 10],
    [{}, 'Daily', 10],
    [null, 'Daily', 10],
    [undefined, 'Daily', 10],
  ])('stored %j opens as %s with %j MB', (stored, rotation, sizeBasedMb) => {
    expect(rotationToForm(stored)).toEqual({ rotation, sizeBasedMb });
  });
});

describe('configuration record', () => {
  test('a new logger sends the defaults, keys in the order the back end reads', () => {
    const config = configFromForm(defaultLoggerForm());
    expect(Object.keys(config)).toEqual([
      'enabled', 'format', 'delimiter', 'include_timestamp', 'include_date', 'include_time',
      'include_milliseconds', 'rotation', 'base_file_path', 'filename', 'buffer_size', 'auto_flush_interval',
    ]);
    expect(config).toEqual({
      enabled: true, format: 'Csv', delimiter: ',', include_timestamp: true, include_date: true,
      include_time: true, include_milliseconds: false, rotation: 'Daily', base_file_path: '.',
      filename: 'modbus_data', buffer_size: 8192, auto_flush_interval: { secs: 5, nanos: 0 },
    });
    expect(defaultCreateForm()).toMatchObject({ loggerId: '', format: 'Csv' });
  });

  test('empty number fields are sent as null', () => {
    const config = configFromForm({ ...defaultLoggerForm(), bufferSize: null, autoFlushIntervalSecs: null });
    expect(config.buffer_size).toBeNull();
    expect(config.auto_flush_interval).toEqual({ secs: null, nanos: 0 });
  });

  test('a stored record comes back unchanged through the edit form', () => {
    const stored = {
      enabled: true, format: 'FixedWidth', delimiter: ';', include_timestamp: false, include_date: false,
      include_time: true, include_milliseconds: true, rotation: { SizeBased: 3145728 }, base_file_path: '/var/log/plant',
      filename: 'line1', buffer_size: 4096, auto_flush_interval: { secs: 12, nanos: 0 },
    };
    expect(formFromConfig(stored)).toMatchObject({ format: 'FixedWidth', rotation: 'SizeBased', sizeBasedMb: 3 });
    expect(configFromForm(formFromConfig(stored))).toEqual(stored);
  });

  test.each([
    [{ secs: 0, nanos: 0 }, 5],
    [undefined, 5],
    [{ secs: 30, nanos: 0 }, 30],
  ])('a flush interval of %j opens as %i seconds', (interval, secs) => {
    const config = configFromForm(defaultLoggerForm());
    expect(formFromConfig({ ...config, auto_flush_interval: interval }).autoFlushIntervalSecs).toBe(secs);
  });
});

test.each([
  [0, '0 B'],
  [null, '0 B'],
  [undefined, '0 B'],
  [500, '500 B'],
  [1024, '1 KB'],
  [1536, '1.5 KB'],
  [1130, '1.1 KB'],
  [1234567, '1.18 MB'],
  [1048576, '1 MB'],
  [1073741824, '1 GB'],
  [1610612736, '1.5 GB'],
])('log file size %j reads %s', (bytes, text) => {
  expect(fileSizeText(bytes)).toBe(text);
});

describe('session texts', () => {
  const session = {
    session_id: 's1', ip: '10.0.0.5', port: 502, device_id: 3, reg_type: 'holding_registers',
    start_address: 100, count: 10,
  };
  test.each([
    [{}, 'Device 3 @ 10.0.0.5:502', 'Holding Registers • Reg: 40100-40109'],
    [{ device_name: 'Pump' }, 'Pump (Device 3 @ 10.0.0.5:502)', 'Holding Registers • Reg: 40100-40109'],
    [{ reg_type: 'input_registers', start_address: 5, count: 1, address_offset: 1 }, 'Device 3 @ 10.0.0.5:502', 'Input Registers • Reg: 30006-30006'],
    [{ reg_type: 'discrete_inputs', start_address: 0, count: 8 }, 'Device 3 @ 10.0.0.5:502', 'Discrete Inputs • Reg: 10000-10007'],
    [{ reg_type: 'coils', start_address: 0, count: 16 }, 'Device 3 @ 10.0.0.5:502', 'Coils • Reg: 0-15'],
    [{ reg_type: 'other', start_address: 7, count: 2 }, 'Device 3 @ 10.0.0.5:502', 'Registers • Reg: 7-8'],
  ])('%j: %s / %s', (changes, name, detail) => {
    const s = { ...session, ...changes };
    expect(sessionNameText(s)).toBe(name);
    expect(sessionDetailText(s)).toBe(detail);
    expect(sessionChoiceText(s)).toBe(`${name} - ${detail}`);
  });
});

test.each([
  ['modbus_data', 'Csv', 'Rolling files will be named: modbus_data_YYYYMMDD_HHMMSS.csv'],
  ['line', 'Json', 'Rolling files will be named: line_YYYYMMDD_HHMMSS.json'],
  ['line', 'TabDelimited', 'Rolling files will be named: line_YYYYMMDD_HHMMSS.tabdelimited'],
])('hint for %s as %s', (filename, format, hint) => {
  expect(rollingFileHint(filename, format)).toBe(hint);
});

test.each([
  ['.', '0.875rem'],
  ['x'.repeat(40), '0.875rem'],
  ['x'.repeat(41), '0.8rem'],
  ['x'.repeat(60), '0.8rem'],
  ['x'.repeat(61), '0.7rem'],
])('folder field font for a path of %#', (path, size) => {
  expect(folderFieldFontSize(path)).toBe(size);
});

test.each([
  [new Error('disk full'), 'Failed to remove logger: disk full'],
  ['no answer', 'Failed to remove logger: no answer'],
  // Not a failure: the call was answered once another workspace had come.
  [new WorkspaceReplaced('Another workspace took this one\'s place meanwhile: x'), 'Another workspace took this one\'s place meanwhile: x'],
])('a failure of %s as shown', (error, shown) => {
  expect(failureMessage('Failed to remove logger: ', error)).toBe(shown);
});
