// What the page spends on one logged update's rows, without a window: the
// rows of an update of 125 registers made from known settings (none, as a
// session without processing settings has) and the text of its call, per
// value, and the bytes a value adds to the call. MODULE is the value-logging
// module to measure (ui/src/lib/valueLogging.js by default), so that an
// earlier version can be measured the same way.
//
// usage: node bench/ui/value_logging_rows.mjs [MODULE] [UPDATES]
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [modulePath = new URL('../../ui/src/lib/valueLogging.js', import.meta.url).pathname, updatesArg = '20000'] =
  process.argv.slice(2);
const lib = await import(pathToFileURL(resolve(modulePath)).href);
const UPDATES = Number(updatesArg);
const REGISTERS = 125;
const session = { session_id: 's1', ip: '127.0.0.1', port: 502, device_id: 1, reg_type: 'holding_registers', start_address: 0 };
// As the page's own: the settings of each register already answered.
const settled = Promise.resolve(null);
const backend = {
  knownConfig: () => null,
  processingConfig: () => settled.catch(() => ({})),
  process: () => Promise.reject(new Error('no register needs processing')),
};
const make = lib.loggedUpdateFor
  ? async (values, time) => ({ logger: 'bench', ...(await lib.loggedUpdateFor(session, values, time, {}, backend)) })
  : (values, time) => lib.logRequestsFor(session, values, time, {}, backend);

async function run(count) {
  let bytes = 0;
  const started = process.hrtime.bigint();
  for (let u = 0; u < count; u++) {
    const values = Array.from({ length: REGISTERS }, (_, i) => (u * 7 + i) & 0xffff);
    const update = await make(values, 1700000000000 + u * 100);
    bytes += JSON.stringify({ command: 'log_register_data_batch', args: { updates: [update] } }).length;
  }
  return { ms: Number(process.hrtime.bigint() - started) / 1e6, bytes };
}

await run(UPDATES / 10); // warm-up
const { ms, bytes } = await run(UPDATES);
const values = UPDATES * REGISTERS;
console.log(
  `${lib.loggedUpdateFor ? 'loggedUpdateFor' : 'logRequestsFor'}: ${((ms * 1000) / values).toFixed(2)} µs a value ` +
    `(${(ms / UPDATES).toFixed(3)} ms an update of ${REGISTERS}), ${(bytes / values).toFixed(1)} bytes a value in the call`,
);
