import { describe, expect, test } from 'vitest';
import { comboText, previousDeviceText, previousSessionText, resolveShortcut, sameDevice } from './shortcuts.js';

const key = (k, mods = {}, target = { tagName: 'BODY' }) => ({ key: k, target, ...mods });

describe('comboText', () => {
  test.each([
    [key('s', { ctrlKey: true }), 'ctrl+s'],
    [key('1', { metaKey: true }), 'ctrl+1'],
    [key('S', { ctrlKey: true, shiftKey: true }), 'ctrl+shift+s'],
    [key('n', { metaKey: true, ctrlKey: true, shiftKey: true, altKey: true }), 'ctrl+shift+alt+n'],
    [key('?', { shiftKey: true }), 'shift+?'],
    [key('Escape'), 'escape'],
  ])('%o gives %s', (event, text) => expect(comboText(event)).toBe(text));
});

describe('resolveShortcut', () => {
  const input = { tagName: 'INPUT' };
  const textarea = { tagName: 'TEXTAREA' };
  const editable = { tagName: 'DIV', isContentEditable: true };
  const button = { tagName: 'BUTTON' };
  const select = { tagName: 'SELECT' };

  test.each([
    // combination found first, under its own text
    ['ctrl+1 on the page', key('1', { ctrlKey: true }), 'ctrl+1', false, { action: 'view', view: 'device-selection' }],
    ['Command+1 acts like Control+1', key('1', { metaKey: true }), 'ctrl+1', false, { action: 'view', view: 'device-selection' }],
    ['ctrl+5 from a button', key('5', { ctrlKey: true }, button), 'ctrl+5', false, { action: 'view', view: 'data-logger' }],
    ['ctrl+4 from a drop-down', key('4', { ctrlKey: true }, select), 'ctrl+4', false, { action: 'view', view: 'device-scanner' }],
    ['ctrl+S (caps) still saves', key('S', { ctrlKey: true }), 'ctrl+s', false,
      { action: 'dispatch', event: 'keyboard-save-workspace', preventDefault: true }],
    ['ctrl+/ toggles help', key('/', { ctrlKey: true }), 'ctrl+/', false, { action: 'toggle-help', preventDefault: true }],
    // the bare key name: "?" typed with Shift, Escape with or without modifiers
    ['? typed with Shift', key('?', { shiftKey: true }), '?', true, { action: 'toggle-help', preventDefault: true }],
    ['Escape', key('Escape'), 'Escape', true, { action: 'close-help' }],
    ['Escape from a text field', key('Escape', {}, input), 'Escape', true, { action: 'close-help' }],
  ])('%s', (_, event, matched, byKey, shortcut) => {
    const found = resolveShortcut(event);
    expect(found).toMatchObject({ matched, byKey, shortcut });
  });

  test.each([
    ['ctrl+s in a text field', key('s', { ctrlKey: true }, input)],
    ['? in a text area', key('?', { shiftKey: true }, textarea)],
    ['ctrl+/ in editable content', key('/', { ctrlKey: true }, editable)],
    ['ctrl+1 in a check box', key('1', { ctrlKey: true }, { tagName: 'input' })],
    ['a press without a key name', key('')],
  ])('%s is ignored', (_, event) => expect(resolveShortcut(event)).toBeNull());

  test.each([
    ['extra modifiers match nothing', key('s', { ctrlKey: true, shiftKey: true })],
    ['a plain letter', key('s')],
    ['a digit without Control', key('1')],
    ['alt+1', key('1', { altKey: true })],
  ])('%s', (_, event) => {
    const found = resolveShortcut(event);
    expect(found.shortcut).toBeNull();
    expect(found.combo).toBe(comboText(event));
  });
});

describe('help texts and identity', () => {
  test('the previous device and session rows', () => {
    expect(previousDeviceText({ id: 3, ip: '10.0.0.5', port: 502, name: 'Pump' })).toBe('(3 @ 10.0.0.5:502)');
    expect(previousDeviceText(null)).toBe('(none)');
    expect(previousSessionText({ session_id: 's1', device_id: 7 })).toBe('(7)');
    expect(previousSessionText(null)).toBe('(none)');
  });

  test.each([
    [{ id: 1, ip: 'a', port: 502 }, { id: 1, ip: 'a', port: 502, name: 'other name' }, true],
    [{ id: 1, ip: 'a', port: 502 }, { id: 2, ip: 'a', port: 502 }, false],
    [{ id: 1, ip: 'a', port: 502 }, { id: 1, ip: 'a', port: 503 }, false],
    [{ id: 1, ip: 'a', port: 502 }, null, false],
  ])('sameDevice(%o, %o) is %s', (a, b, same) => expect(sameDevice(a, b)).toBe(same));
});
