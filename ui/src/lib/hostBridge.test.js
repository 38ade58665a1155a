// The bridge script the hosts install in every page, run against a fake
// transport: listener bookkeeping, window notifications and close hooks.
import { describe, expect, test, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const SOURCE = readFileSync(new URL('../../../src/shell/host/scripts/bridge.js', import.meta.url), 'utf8');

function loadBridge(label = 'main', answer = () => null) {
  const calls = [];
  const reported = [];
  const context = vm.createContext({ queueMicrotask, setTimeout, reportError: (e) => reported.push(e) });
  context.window = context;
  context.__PELLORIN_TRANSPORT__ = {
    label,
    call: (op, args) => {
      calls.push([op, args]);
      try {
        return Promise.resolve(answer(op, args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
  vm.runInContext(SOURCE, context);
  return { bridge: context.__PELLORIN__, calls, reported, context };
}

describe('host bridge script', () => {
  test('invoke passes the command and an argument object, rejection is the text', async () => {
    const { bridge, calls } = loadBridge('main', (op, args) => {
      if (args.command === 'bad') throw 'Command bad not found';
      return 42;
    });
    expect(await bridge.invoke('good')).toBe(42);
    await expect(bridge.invoke('bad', { a: 1 })).rejects.toBe('Command bad not found');
    expect(calls).toEqual([
      ['invoke', { command: 'good', args: {} }],
      ['invoke', { command: 'bad', args: { a: 1 } }],
    ]);
  });

  test('listen tells the host, delivers payloads, and unlisten stops them once', async () => {
    const { bridge, calls, reported } = loadBridge();
    const seen = [];
    const stop = await bridge.event.listen('tick', (e) => seen.push(e));
    await bridge.event.listen('tick', () => { throw new Error('handler failed'); });
    bridge._deliver([['tick', 1], ['other', 2]]);
    stop();
    stop();
    bridge._deliver([['tick', 3]]);
    expect(seen).toEqual([{ event: 'tick', payload: 1 }]);
    expect(reported.map((e) => e.message)).toEqual(['handler failed', 'handler failed']);
    expect(calls.filter(([op]) => op === 'event.unlisten')).toHaveLength(1);
  });

  test('a refused listen leaves no handler behind', async () => {
    const { bridge } = loadBridge('other', (op) => {
      if (op === 'event.listen') throw 'refused';
    });
    const handler = vi.fn();
    await expect(bridge.event.listen('tick', handler)).rejects.toBe('refused');
    bridge._deliver([['tick', 1]]);
    expect(handler).not.toHaveBeenCalled();
  });

  test('a created window reports created or error once, also to late handlers', async () => {
    const { bridge } = loadBridge('main', (op, args) => {
      if (op === 'webview.create' && args.label === 'taken') throw 'label in use';
    });
    const events = [];
    const ok = bridge.webviewWindow.create('chart-1', { url: '/chart-popout.html' });
    ok.once('created', () => events.push('created'));
    ok.once('error', () => events.push('error'));
    const bad = bridge.webviewWindow.create('taken', {});
    bad.once('error', (e) => events.push(`error ${e}`));
    await new Promise((r) => setTimeout(r, 0));
    bad.once('error', (e) => events.push(`late ${e}`));
    await new Promise((r) => setTimeout(r, 0));
    expect(events).toEqual(['created', 'error label in use', 'late label in use']);
  });

  test('destroyed fires for its own label only; close hooks run before the host closes', async () => {
    const { bridge } = loadBridge('chart-1');
    const handle = bridge.webviewWindow.create('chart-2', {});
    const destroyed = vi.fn();
    await handle.once('destroyed', destroyed);
    bridge._deliver([['pellorin://destroyed', { label: 'chart-3' }]]);
    bridge._deliver([['pellorin://destroyed', { label: 'chart-2' }], ['pellorin://destroyed', { label: 'chart-2' }]]);
    expect(destroyed).toHaveBeenCalledTimes(1);

    let finished = false;
    await bridge.window.getCurrent().onCloseRequested(async () => {
      await new Promise((r) => setTimeout(r, 5));
      finished = true;
    });
    await bridge._closeRequested();
    expect(finished).toBe(true);
    await expect(handle.onCloseRequested(() => {})).rejects.toBe('only the current window has a close hook');
  });

  test('the bridge object cannot be replaced by the page', () => {
    const { bridge, context } = loadBridge();
    expect(() => { 'use strict'; context.__PELLORIN__ = {}; }).toThrow();
    expect(Object.isFrozen(bridge.event)).toBe(true);
    expect(context.__PELLORIN__).toBe(bridge);
  });
});
