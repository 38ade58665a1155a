import { describe, expect, test } from 'vitest';
import { fromErrorEvent, fromRejection, screenState } from './caughtError.js';

describe('what the error screen shows', () => {
  test.each([
    ['an error object reads as its kind and message', new TypeError('x is not a function'), 'TypeError: x is not a function'],
    ['a text reason', 'Read failed: timeout', 'Read failed: timeout'],
    ['a number', 42, '42'],
    ['no reason', undefined, 'Unhandled promise rejection'],
    ['a null reason', null, 'Unhandled promise rejection'],
    ['an empty text', '', 'Unhandled promise rejection'],
  ])('a rejection with %s', (_, reason, message) => {
    const error = fromRejection(reason);
    expect(error).toBeInstanceOf(Error);
    expect(screenState(error).message).toBe(message);
  });

  test('an uncaught error keeps its object and names its file', () => {
    const original = new RangeError('bad range');
    const { error, info } = fromErrorEvent({ error: original, message: 'Uncaught RangeError', filename: 'http://x/a.js' });
    expect(error).toBe(original);
    expect(info).toEqual({ filename: 'http://x/a.js' });
    expect(screenState(error)).toEqual({ message: 'bad range', stack: original.stack });
  });

  test('an error event without an error object uses its text', () => {
    const { error } = fromErrorEvent({ error: null, message: 'Script error.', filename: '' });
    expect(error.message).toBe('Script error.');
  });

  test.each([
    ['an error without a message', new Error(''), 'An unexpected error occurred'],
    ['nothing at all', null, 'An unexpected error occurred'],
  ])('%s gets the default text', (_, error, message) => {
    expect(screenState(error).message).toBe(message);
  });

  test('no stack text gives an empty one', () => {
    const error = new Error('m');
    error.stack = undefined;
    expect(screenState(error).stack).toBe('');
  });
});
