import { expect, test } from 'vitest';
import { deviceNoticeText } from './deviceText.js';
import { toastStyle } from './toastStyle.js';

test.each([
  [{ id: 3, ip: '10.0.0.5', port: 502, name: 'Main Controller' }, 'Main Controller (Device 3 @ 10.0.0.5:502)'],
  [{ id: 1, ip: '192.168.0.10', port: 1502 }, 'Device 1 @ 192.168.0.10:1502'],
  [{ id: 1, ip: '192.168.0.10', port: 502, name: '' }, 'Device 1 @ 192.168.0.10:502'],
])('the duplicate notice names %o as %s', (device, text) => expect(deviceNoticeText(device)).toBe(text));

test.each([
  ['success', 'success', 'bg-success/10 border-success/20'],
  ['error', 'error', 'bg-destructive/10 border-destructive/20'],
  ['warning', 'warning', 'bg-warning/10 border-warning/20'],
  ['info', 'info', 'bg-primary/10 border-primary/20'],
  ['debug', 'info', 'bg-primary/10 border-primary/20'],
  [undefined, 'info', 'bg-primary/10 border-primary/20'],
  ['toString', 'info', 'bg-primary/10 border-primary/20'],
])('a %s toast looks like %s', (type, kind, box) => {
  expect(toastStyle(type)).toMatchObject({ kind, box });
});
