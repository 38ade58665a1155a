import { describe, expect, it } from 'vitest';
import { shownText } from './shownText.js';

// A node that tells how often its text was put in.
function fakeNode() {
  const node = { writes: 0, text: '' };
  Object.defineProperty(node, 'textContent', {
    get: () => node.text,
    set: (value) => {
      node.writes += 1;
      node.text = value;
    },
  });
  return node;
}

describe('a text shown by replacement', () => {
  it.each([
    ['a number', 42, '42'],
    ['a text', '4.2 V', '4.2 V'],
    ['zero', 0, '0'],
    ['null', null, ''],
    ['undefined', undefined, ''],
  ])('shows %s as its text', (_, value, expected) => {
    const node = fakeNode();
    shownText(node, 'before').update(value);
    expect(node.text).toBe(expected);
  });

  it('puts a text in only when it differs from the one shown', () => {
    const node = fakeNode();
    const action = shownText(node, 7);
    action.update(7);
    action.update('7');
    expect(node.writes).toBe(1);
    action.update(8);
    expect([node.text, node.writes]).toEqual(['8', 2]);
  });
});
