// A small Modbus TCP device on 127.0.0.1 for the browser tests: it answers
// reads of coils, discrete inputs, holding and input registers (function
// codes 1-4) and the four writes (5, 6, 15, 16) from a memory map the test
// changes, for any unit id (or only for the unit ids in `units`: the others
// get the gateway's "target device failed to respond" exception), and can be
// told to stop answering or to answer late.
import { createServer } from 'node:net';

const TABLES = {
  coils: { bits: true },
  discrete_inputs: { bits: true },
  holding_registers: { bits: false },
  input_registers: { bits: false },
};
const READS = { 1: 'coils', 2: 'discrete_inputs', 3: 'holding_registers', 4: 'input_registers' };

export async function startFakeDevice({ port = 0, units = null } = {}) {
  const answers = (unit) => units === null || units.includes(unit);
  const memory = Object.fromEntries(Object.keys(TABLES).map((t) => [t, new Uint16Array(65536)]));
  const sockets = new Set();
  const state = { silent: false, requests: 0, delayMs: 0 };

  const exception = (fc, code) => Buffer.from([fc | 0x80, code]);

  function answer(pdu) {
    const fc = pdu[0];
    if (READS[fc]) {
      if (pdu.length < 5) return exception(fc, 3);
      const start = pdu.readUInt16BE(1);
      const count = pdu.readUInt16BE(3);
      const bits = TABLES[READS[fc]].bits;
      if (count < 1 || count > (bits ? 2000 : 125)) return exception(fc, 3);
      if (start + count > 65536) return exception(fc, 2);
      const table = memory[READS[fc]];
      if (bits) {
        const bytes = Buffer.alloc(Math.ceil(count / 8));
        for (let i = 0; i < count; i++) if (table[start + i]) bytes[i >> 3] |= 1 << (i & 7);
        return Buffer.concat([Buffer.from([fc, bytes.length]), bytes]);
      }
      const out = Buffer.alloc(2 + count * 2);
      out[0] = fc;
      out[1] = count * 2;
      for (let i = 0; i < count; i++) out.writeUInt16BE(table[start + i], 2 + i * 2);
      return out;
    }
    if (fc === 5 || fc === 6) {
      const address = pdu.readUInt16BE(1);
      const value = pdu.readUInt16BE(3);
      if (fc === 5) memory.coils[address] = value === 0xff00 ? 1 : 0;
      else memory.holding_registers[address] = value;
      return pdu.subarray(0, 5);
    }
    if (fc === 15 || fc === 16) {
      const start = pdu.readUInt16BE(1);
      const count = pdu.readUInt16BE(3);
      for (let i = 0; i < count; i++) {
        if (fc === 15) memory.coils[start + i] = (pdu[6 + (i >> 3)] >> (i & 7)) & 1;
        else memory.holding_registers[start + i] = pdu.readUInt16BE(6 + i * 2);
      }
      return pdu.subarray(0, 5);
    }
    return exception(fc, 1);
  }

  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    let pending = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      while (pending.length >= 7) {
        const length = pending.readUInt16BE(4);
        if (pending.length < 6 + length) break;
        const frame = pending.subarray(0, 6 + length);
        pending = pending.subarray(6 + length);
        state.requests += 1;
        if (state.silent) continue;
        const pdu = answers(frame[6]) ? answer(frame.subarray(7)) : exception(frame[7], 0x0b);
        const head = Buffer.alloc(7);
        frame.copy(head, 0, 0, 4); // transaction and protocol id
        head.writeUInt16BE(pdu.length + 1, 4);
        head[6] = frame[6]; // unit id
        const reply = Buffer.concat([head, pdu]);
        if (state.delayMs > 0) setTimeout(() => socket.destroyed || socket.write(reply), state.delayMs);
        else socket.write(reply);
      }
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });

  return {
    host: '127.0.0.1',
    port: server.address().port,
    // set('holding_registers', 0, [1, 2, 3]); bits take 0 or 1
    set(table, address, values) {
      if (!memory[table]) throw new Error(`unknown table ${table}`);
      values.forEach((v, i) => (memory[table][address + i] = v));
    },
    get: (table, address, count = 1) => Array.from(memory[table].subarray(address, address + count)),
    // A silent device keeps its connections open and never answers.
    setSilent(silent) {
      state.silent = silent;
    },
    // A slow device answers each request this many milliseconds late.
    setDelay(ms) {
      state.delayMs = ms;
    },
    get requests() {
      return state.requests;
    },
    async stop() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
