// The host bridge: one global object, window.__PELLORIN__, installed before
// the page's own modules. A transport script runs first and leaves
// window.__PELLORIN_TRANSPORT__ = { label, call(op, args) }, where call
// answers a promise of the host's JSON result or rejects with the error text.
// The desktop transport posts to a WebKit message handler; the test host's
// uses HTTP + server-sent events. The host pushes events by calling
// __PELLORIN__._deliver([[name, payload], ...]).
//
//   invoke(command, args?)            -> Promise<result>, rejects with the error text
//   event.listen(name, handler)       -> Promise<unlisten()>; handler({ event, payload })
//   event.emit(name, payload)         -> Promise, delivered to every window's listeners
//   dialog.open({ title, filters: [{ name, extensions }], multiple, directory })
//                                     -> Promise<path | path[] | null>
//   dialog.save({ title, defaultPath, filters }) -> Promise<path | null>
//   dialog.message(text, { title, kind }) -> Promise, settles when dismissed
//   dialog.ask / dialog.confirm(text, { title, kind }) -> Promise<boolean>
//   opener.openUrl(url), opener.revealItemInDir(path) -> Promise
//   webviewWindow.create(label, { url, title, width, height, resizable, center,
//                         closable, skipTaskbar }) -> WindowHandle at once
//   window.getCurrent()               -> WindowHandle of this page's window
//   WindowHandle: label, once('created' | 'error' | 'destroyed', handler),
//                 setFocus(), close(), destroy(),
//                 onCloseRequested(handler) -> Promise<remove()> (own window only)
(() => {
  'use strict';
  const transport = window.__PELLORIN_TRANSPORT__;
  delete window.__PELLORIN_TRANSPORT__;
  if (!transport || window.__PELLORIN__) return;

  const DESTROYED = 'pellorin://destroyed';
  const CLOSE_REQUESTED = 'pellorin://close-requested';
  const call = (op, args) => transport.call(op, args === undefined ? null : args);
  const report = (e) => (typeof reportError === 'function' ? reportError(e) : setTimeout(() => { throw e; }));

  const listeners = new Map(); // event name -> Map(id -> handler)
  let nextId = 1;

  function addListener(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    const id = nextId++;
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Map()));
    handlers.set(id, handler);
    let active = true;
    const remove = () => {
      if (!active) return;
      active = false;
      handlers.delete(id);
      call('event.unlisten', { event }).catch(() => {});
    };
    return call('event.listen', { event }).then(
      () => remove,
      (error) => { active = false; handlers.delete(id); throw error; },
    );
  }

  function deliver(batch) {
    for (const [event, payload] of batch) {
      const handlers = listeners.get(event);
      if (!handlers) continue;
      for (const handler of [...handlers.values()]) {
        try {
          handler({ event, payload });
        } catch (e) {
          report(e);
        }
      }
    }
  }

  function closeRequested() {
    const handlers = [...(listeners.get(CLOSE_REQUESTED)?.values() ?? [])];
    return Promise.allSettled(handlers.map((h) => Promise.resolve().then(() => h({ event: CLOSE_REQUESTED }))))
      .then(() => null);
  }

  class WindowHandle {
    constructor(label) {
      this.label = label;
      this._outcome = null; // ['created'] | ['error', text] once known
      this._waiting = { created: [], error: [] };
    }
    _settle(kind, value) {
      this._outcome = [kind, value];
      for (const handler of this._waiting[kind]) handler(value);
      this._waiting = { created: [], error: [] };
    }
    once(kind, handler) {
      if (kind === 'created' || kind === 'error') {
        if (!this._outcome) this._waiting[kind].push(handler);
        else if (this._outcome[0] === kind) queueMicrotask(() => handler(this._outcome[1]));
        return Promise.resolve(() => {});
      }
      if (kind === 'destroyed') {
        let unlisten = null;
        let done = false;
        return addListener(DESTROYED, (e) => {
          if (done || e.payload?.label !== this.label) return;
          done = true;
          if (unlisten) unlisten();
          handler(e);
        }).then((u) => (unlisten = u));
      }
      return Promise.reject(`unknown window notification ${kind}`);
    }
    setFocus() { return call('window.setFocus', { label: this.label }); }
    close() { return call('window.close', { label: this.label }); }
    destroy() { return call('window.destroy', { label: this.label }); }
    onCloseRequested(handler) {
      if (this.label !== transport.label) return Promise.reject('only the current window has a close hook');
      return addListener(CLOSE_REQUESTED, handler);
    }
  }

  const current = new WindowHandle(transport.label);
  current._outcome = ['created'];

  const bridge = {
    label: transport.label,
    invoke: (command, args) => call('invoke', { command, args: args ?? {} }),
    event: {
      listen: addListener,
      emit: (event, payload) => call('event.emit', { event, payload: payload === undefined ? null : payload }),
    },
    dialog: {
      open: (options) => call('dialog.open', options ?? {}),
      save: (options) => call('dialog.save', options ?? {}),
      message: (text, options) => call('dialog.message', { ...(options ?? {}), text: String(text) }),
      ask: (text, options) => call('dialog.ask', { ...(options ?? {}), text: String(text) }),
      confirm: (text, options) => call('dialog.confirm', { ...(options ?? {}), text: String(text) }),
    },
    opener: {
      openUrl: (url) => call('opener.openUrl', { url: String(url) }),
      openPath: (path) => call('opener.openPath', { path: String(path) }),
      revealItemInDir: (path) => call('opener.revealItemInDir', { path: String(path) }),
    },
    webviewWindow: {
      create(label, options) {
        const handle = new WindowHandle(String(label));
        call('webview.create', { ...(options ?? {}), label: handle.label }).then(
          () => handle._settle('created', { label: handle.label }),
          (error) => handle._settle('error', error),
        );
        return handle;
      },
    },
    window: {
      getCurrent: () => current,
    },
    _deliver: deliver,
    _closeRequested: closeRequested,
  };

  const freeze = (o) => { for (const v of Object.values(o)) if (v && typeof v === 'object') freeze(v); return Object.freeze(o); };
  Object.defineProperty(window, '__PELLORIN__', { value: freeze(bridge), enumerable: false, configurable: false, writable: false });
})();
