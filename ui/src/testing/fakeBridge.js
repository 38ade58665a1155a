// A stand-in for the host bridge in unit tests: commands answer from a
// table of handlers, every call is recorded, events are delivered by hand.
export function createFakeBridge() {
  const handlers = new Map();
  const listeners = new Map();
  const calls = [];
  const bridge = {
    calls,
    /** Answers `command` with `answer(args)`; a thrown value becomes the rejection. */
    on(command, answer) {
      handlers.set(command, answer);
      return bridge;
    },
    commands: () => calls.map(([name]) => name),
    argsOf: (name) => calls.filter(([n]) => n === name).map(([, args]) => args),
    async invoke(command, args) {
      calls.push([command, args]);
      const handler = handlers.get(command);
      if (!handler) throw `Command ${command} not found`;
      return handler(args);
    },
    async listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
    emitToPage(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler({ event, payload });
    },
    reset() {
      handlers.clear();
      listeners.clear();
      calls.length = 0;
    },
  };
  return bridge;
}

/** The host bridge module with `fake` behind it, for vi.mock of lib/bridge.js. */
export const bridgeModuleOf = (fake) => ({
  invoke: (c, a) => fake.invoke(c, a),
  listen: (e, h) => fake.listen(e, h),
  emit: async () => {},
});

/** Lets pending promise callbacks run. */
export const settle = async (rounds = 20) => {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
};
