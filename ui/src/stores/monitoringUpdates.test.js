import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { createFakeBridge, settle } from '../testing/fakeBridge.js';
import { foldUpdate } from './monitoringUpdates.js';
import { compactRow, unitsOf, logTimestamp, unloggedText } from '../lib/valueLogging.js';
import { requestsOf } from '../testing/loggedRows.js';

const fake = createFakeBridge();
vi.mock('../lib/bridge.js', () => ({
  invoke: (c, a) => fake.invoke(c, a),
  listen: (e, h) => fake.listen(e, h),
  emit: async () => {},
}));

const session = (id, changes = {}) => ({
  session_id: id, ip: '10.0.0.1', port: 502, device_id: 4, reg_type: 'holding_registers',
  start_address: 100, count: 3, interval_ms: 1000, values: [], lastUpdateTimestamp: 0,
  hasUnviewedChanges: false, isDisconnected: false, ...changes,
});
const ok = (id, values) => ({ session_id: id, success: true, values, error: null });
const failed = (id, error) => ({ session_id: id, success: false, values: null, error });

describe('folding one update', () => {
  test('timing and poll count follow the arrival times', () => {
    const first = foldUpdate(session('s'), ok('s', [1]), 10000, 's');
    expect(first).toMatchObject({ actualInterval: 0, pollCount: 1, lastUpdateTimestamp: 10000 });
    const second = foldUpdate(first, ok('s', [2]), 11200, 's');
    expect(second).toMatchObject({ actualInterval: 1200, pollCount: 2, values: [2] });
  });

  test('a failed poll keeps the values; the next success clears the error', () => {
    const good = foldUpdate(session('s'), ok('s', [5, 6, 7]), 1, 's');
    const bad = foldUpdate(good, failed('s', 'Modbus read error: timeout'), 2, 's');
    expect(bad).toMatchObject({ values: [5, 6, 7], hasError: true, lastError: 'Modbus read error: timeout', pollCount: 2 });
    expect(foldUpdate(bad, ok('s', [1, 1, 1]), 3, 's')).toMatchObject({ hasError: false, lastError: null });
  });

  test.each([
    ['the shown session keeps its mark', 's', false],
    ['another session gets the NEW mark', 'other', true],
  ])('%s', (_, selected, marked) => {
    expect(foldUpdate(session('s'), failed('s', 'x'), 1, selected).hasUnviewedChanges).toBe(marked);
  });
});

describe('update events', () => {
  let m;
  let stores;
  let loggers;
  beforeEach(async () => {
    fake.reset();
    fake.on('kill_monitoring', () => 'Monitoring killed and cleared');
    vi.resetModules();
    stores = await import('../stores/index.js');
    loggers = await import('../stores/loggerStore.js');
    m = await import('./monitoringUpdates.js');
  });

  test('start-up clears the back end, then a batch updates each session in list order', async () => {
    await m.initializeBackendListeners();
    expect(fake.commands()).toEqual(['kill_monitoring']);
    stores.monitoringSessions.set([session('a'), session('b'), session('c')]);
    fake.emitToPage('monitoring-updates-batch', [ok('a', [1]), ok('c', [3]), ok('zz', [9])]);
    const list = get(stores.monitoringSessions);
    expect(list.map((s) => s.pollCount ?? 0)).toEqual([1, 0, 1]);
    expect(list[2].values).toEqual([3]);
  });

  test('the events are listened to even when the start-up reset fails', async () => {
    fake.on('kill_monitoring', () => { throw 'busy'; });
    await m.initializeBackendListeners();
    stores.monitoringSessions.set([session('a')]);
    fake.emitToPage('monitoring-update', ok('a', [4]));
    expect(get(stores.monitoringSessions)[0].values).toEqual([4]);
  });

  test('an update changes the session it names, not the one shown', async () => {
    await m.initializeBackendListeners();
    stores.monitoringSessions.set([session('shown', { values: [7] }), session('named')]);
    stores.currentMonitoringSessionId.set('shown');
    loggers.loggerAssignments.set(new Map([['named', 'logger1'], ['shown', 'logger1']]));
    fake.on('get_register_processing_config', () => null);
    fake.on('log_register_data_batch', () => null);
    fake.emitToPage('monitoring-update', ok('named', [42]));
    const [shown, named] = get(stores.monitoringSessions);
    expect(shown).toMatchObject({ values: [7], hasUnviewedChanges: false });
    expect(shown.pollCount).toBeUndefined();
    expect(named).toMatchObject({ values: [42], pollCount: 1, hasUnviewedChanges: true });
    await settle();
    expect(fake.argsOf('log_register_data_batch').map((a) => a.updates[0].job_id)).toEqual(['named']);
  });

  describe('value logging', () => {
    const assign = (id) => loggers.loggerAssignments.set(new Map([[id, 'logger1']]));
    const logged = () => fake.argsOf('log_register_data_batch').flatMap((a) => a.updates.flatMap(requestsOf));
    // Each call's updates by their raw values.
    const calls = () => fake.argsOf('log_register_data_batch').map((a) => a.updates.map((u) => u.rows.map(([, raw]) => raw)));
    const written = ({ updates }) => updates.map(() => null);
    const processedAs = ({ address, rawData }) => ({
      register_value: { address, raw_value: rawData[0], formatted_value: `#${rawData[0]}`, format: 'Int16' },
      scaled_value: null, scaled_display: null,
    });

    beforeEach(() => {
      fake.on('get_register_processing_config', () => null);
      fake.on('process_register_data', processedAs);
      fake.on('log_register_data_batch', written);
    });

    test('a session without a logger sends nothing', async () => {
      await m.logSessionValues(session('s'), [1, 2, 3], 1000);
      expect(fake.calls).toEqual([]);
    });

    test('an update is logged in one call; a register without settings as UInt16 with its label and time', async () => {
      assign('s');
      stores.setAddressLabel('s', 1, 'Flow');
      await m.logSessionValues(session('s'), [10, 20], 1700000000123);
      expect(fake.argsOf('log_register_data_batch')).toHaveLength(1);
      expect(logged()[1]).toEqual({
        job_id: 's', connection_id: '10.0.0.1:502', device_id: 4, register_type: 'holding_registers',
        register_value: {
          address: 101, raw_value: 20, formatted_value: '20', format: 'UInt16',
          timestamp: { secs_since_epoch: 1700000000, nanos_since_epoch: 123000000 }, quality: 'Good',
        },
        scaling_applied: false, scaled_value: null, units: null, label: 'Flow',
      });
    });

    // Only settings that change the word are worth a processing call: the
    // back end answers the decimal text for the others.
    test.each([
      ['no settings', null, false],
      ['UInt16 with a label', { format: 'UInt16', format_config: { byte_order: 'BigEndian' }, scaling: { enabled: false }, label: 'P' }, false],
      ['an empty format', { format: '', scaling: { enabled: false } }, false],
      ['UInt16 in the other byte order', { format: 'UInt16', format_config: { byte_order: 'LittleEndian' } }, true],
      ['UInt16 scaled', { format: 'UInt16', scaling: { enabled: true } }, true],
      ['Hex', { format: 'Hex' }, true],
    ])('a register with %s is processed by the back end: %s', async (_, settings, asked) => {
      assign('s');
      fake.on('get_register_processing_config', () => settings);
      await m.logSessionValues(session('s'), [7], 1);
      expect(fake.argsOf('process_register_data')).toHaveLength(asked ? 1 : 0);
      expect(logged()[0].register_value).toMatchObject(asked ? { formatted_value: '#7', format: 'Int16' } : { formatted_value: '7', format: 'UInt16' });
    });

    test("a register's settings are asked once until the session's settings change", async () => {
      assign('s');
      const api = await import('../lib/backendApi.js');
      await m.logSessionValues(session('s'), [1, 2], 1);
      await m.logSessionValues(session('s'), [1, 2], 2);
      expect(fake.argsOf('get_register_processing_config').map((a) => a.address)).toEqual([100, 101]);
      fake.on('update_register_label', () => 'Label updated successfully');
      await api.updateRegisterLabel('other', 100, 'x');
      await m.logSessionValues(session('s'), [1, 2], 3);
      expect(fake.argsOf('get_register_processing_config')).toHaveLength(2);
      await api.updateRegisterLabel('s', 100, 'x');
      await m.logSessionValues(session('s'), [1, 2], 4);
      expect(fake.argsOf('get_register_processing_config')).toHaveLength(4);
    });

    test.each([
      ['a change of a label', (api) => api.updateRegisterLabel('s', 100, 'x'), 'update_register_label'],
      ['a change of its scaling', (api) => api.updateRegisterScaling('s', 100, { enabled: true }), 'update_register_scaling'],
      ['a clear of its settings', (api) => api.clearJobProcessingConfigs('s'), 'clear_job_processing_configs'],
      ["the session's removal", (api) => api.removeMonitoringSession('s'), 'remove_monitoring_session'],
    ])("a register's settings are asked again after %s", async (_, change, command) => {
      assign('s');
      const api = await import('../lib/backendApi.js');
      fake.on(command, () => 'ok');
      await m.logSessionValues(session('s'), [1], 1);
      await change(api);
      await m.logSessionValues(session('s'), [1], 2);
      expect(fake.argsOf('get_register_processing_config')).toHaveLength(2);
    });

    test('settings read while a change is on its way are asked again once it is answered', async () => {
      assign('s');
      const api = await import('../lib/backendApi.js');
      let answerChange;
      fake.on('update_register_format', () => new Promise((r) => (answerChange = r)));
      const change = api.updateRegisterFormat('s', 100, 'Hex');
      await m.logSessionValues(session('s'), [1], 1);
      answerChange('Format updated successfully');
      await change;
      await m.logSessionValues(session('s'), [1], 2);
      expect(fake.argsOf('get_register_processing_config')).toHaveLength(2);
    });

    // The back end processes the value with the settings it holds.
    test('a register whose settings read failed is processed all the same, and its settings are asked again', async () => {
      assign('s');
      fake.on('get_register_processing_config', () => { throw 'busy'; });
      await m.logSessionValues(session('s'), [5], 1);
      await m.logSessionValues(session('s'), [5], 2);
      expect(fake.argsOf('process_register_data')).toHaveLength(2);
      expect(logged().map((r) => r.register_value.formatted_value)).toEqual(['#5', '#5']);
      expect(fake.argsOf('get_register_processing_config')).toHaveLength(2);
    });

    test('a two-register value is logged once at an inner index and not at the last one', async () => {
      assign('s');
      fake.on('get_register_processing_config', ({ address }) =>
        address === 100 || address === 102 ? { format: 'Float32', label: 'Temp' } : null);
      await m.logSessionValues(session('s'), [1, 2, 3], 1);
      expect(logged().map((r) => r.register_value.address)).toEqual([100]);
      expect(fake.argsOf('process_register_data').map((a) => a.rawData)).toEqual([[1, 2]]);
      expect(logged()[0].label).toBe('Temp');
    });

    test('a two-register value whose processing fails is logged as it is, and so is its second register', async () => {
      assign('s');
      fake.on('get_register_processing_config', ({ address }) => (address === 100 ? { format: 'Float32' } : null));
      fake.on('process_register_data', () => { throw 'too few registers'; });
      await m.logSessionValues(session('s'), [1, 2], 1);
      expect(logged().map((r) => [r.register_value.address, r.register_value.formatted_value, r.register_value.format]))
        .toEqual([[100, '1', 'Float32'], [101, '2', 'UInt16']]);
    });

    test('the processing calls of an update overlap, and its rows keep register order', async () => {
      assign('s');
      fake.on('get_register_processing_config', () => ({ format: 'Hex' }));
      let answerFirst;
      fake.on('process_register_data', (args) =>
        args.address === 100 ? new Promise((r) => (answerFirst = () => r(processedAs(args)))) : processedAs(args));
      const pass = m.logSessionValues(session('s'), [1, 2, 3], 1);
      await settle();
      expect(fake.argsOf('process_register_data').map((a) => a.address)).toEqual([100, 101, 102]);
      answerFirst();
      await pass;
      expect(logged().map((r) => r.register_value.formatted_value)).toEqual(['#1', '#2', '#3']);
    });

    test('scaling gives the scaled value and the units of its display', async () => {
      assign('s');
      fake.on('get_register_processing_config', () => ({ format: 'Int16', scaling: { enabled: true } }));
      fake.on('process_register_data', () => ({
        register_value: { formatted_value: '12', format: 'Int16' }, scaled_value: 1.2, scaled_display: '1.2 kW',
      }));
      await m.logSessionValues(session('s'), [12], 1);
      expect(logged()[0]).toMatchObject({ scaling_applied: true, scaled_value: 1.2, units: 'kW' });
      expect(logged()[0].register_value.format).toBe('Int16');
    });

    // A refused update is said on the console; the others are written all the same.
    test('a refused update takes no other update with it, and leaves nothing owed', async () => {
      assign('s');
      let release;
      fake.on('log_register_data_batch', () => new Promise((r) => (release = r)));
      const first = m.logSessionValues(session('s'), [1], 1);
      await settle(200);
      const refused = m.logSessionValues(session('s'), [2, 3], 2);
      const third = m.logSessionValues(session('s'), [4], 3);
      await settle(200);
      release([null]);
      await first;
      await settle(200);
      release(['disk full', null]);
      await expect(refused).rejects.toBe('disk full');
      await expect(third).resolves.toBeUndefined();
      expect(m.valuesOwedToLoggers()).toBe(false);

      // A call that fails as a whole refuses each of its updates.
      fake.on('log_register_data_batch', () => { throw 'bridge gone'; });
      await expect(m.logSessionValues(session('s'), [5], 4)).rejects.toBe('bridge gone');
      expect(m.valuesOwedToLoggers()).toBe(false);
      expect(await m.finishValueLogging(10)).toEqual({ count: 0, exact: true });
      expect(calls()).toEqual([[[1]], [[2, 3], [4]], [[5]]]);
    });

    // On a machine too busy for a round trip per update, what one call
    // carries grows instead of the delay.
    test('the updates a session owes while its call is on its way go together in the next, in their order', async () => {
      assign('s');
      const held = [];
      fake.on('log_register_data_batch', (args) => new Promise((r) => held.push(() => r(written(args)))));
      const passes = [1, 2, 3, 4].map((v) => m.logSessionValues(session('s'), [v], v));
      await settle(200);
      held.shift()();
      await settle(200);
      const later = m.logSessionValues(session('s'), [5], 5);
      held.shift()();
      await settle(200);
      held.shift()();
      await Promise.all([...passes, later]);
      expect(calls()).toEqual([[[1]], [[2], [3], [4]], [[5]]]);
    });

    test('an update taken while assigned is logged though the assignment goes before its turn', async () => {
      assign('s');
      let release;
      fake.on('log_register_data_batch', (args) => new Promise((r) => (release = () => r(written(args)))));
      const first = m.logSessionValues(session('s'), [1], 1);
      const second = m.logSessionValues(session('s'), [2], 2);
      loggers.loggerAssignments.set(new Map());
      await settle(200);
      release();
      await settle(200);
      release();
      await Promise.all([first, second]);
      expect(logged().map((r) => r.register_value.raw_value)).toEqual([1, 2]);
    });

    test('a value is logged with the label its register had when it came', async () => {
      assign('s');
      let release;
      fake.on('log_register_data_batch', (args) => new Promise((r) => (release = () => r(written(args)))));
      stores.setAddressLabel('s', 0, 'Before');
      const first = m.logSessionValues(session('s'), [1], 1);
      await settle(200);
      const second = m.logSessionValues(session('s'), [2], 2);
      stores.setAddressLabel('s', 0, 'After');
      const third = m.logSessionValues(session('s'), [3], 3);
      await settle(200);
      release();
      await first;
      await settle(200);
      release();
      await Promise.all([second, third]);
      expect(logged().map((r) => r.label)).toEqual(['Before', 'Before', 'After']);
    });

    test('finishing waits up to five seconds for every value taken, also those taken meanwhile', async () => {
      vi.useFakeTimers();
      try {
        assign('s');
        const held = [];
        fake.on('log_register_data_batch', (args) => new Promise((r) => held.push(() => r(written(args)))));
        m.logSessionValues(session('s'), [1, 2], 1);
        expect(m.valuesOwedToLoggers()).toBe(true);
        let result = null;
        m.finishValueLogging().then((r) => (result = r));
        await vi.advanceTimersByTimeAsync(m.FINISH_LOGGING_MS - 100);
        m.logSessionValues(session('s'), [3], 2);
        held.shift()();
        await vi.advanceTimersByTimeAsync(50);
        expect(result).toBe(null);
        held.shift()();
        await vi.advanceTimersByTimeAsync(0);
        expect(result).toEqual({ count: 0, exact: true });
        expect(m.valuesOwedToLoggers()).toBe(false);
      } finally {
        vi.useRealTimers();
      }
    });

    // What the files lack, counted a row a value: a value of two registers is one row.
    test('at its limit, a finish gives up what is owed and says what the files lack', async () => {
      vi.useFakeTimers();
      try {
        assign('s');
        fake.on('get_register_processing_config', ({ address }) => (address === 100 ? { format: 'Float32' } : null));
        fake.on('process_register_data', processedAs);
        const held = [];
        fake.on('log_register_data_batch', (args) => new Promise((r) => held.push(() => r(written(args)))));
        const inCall = m.logSessionValues(session('s'), [1, 2, 3], 1);
        await vi.advanceTimersByTimeAsync(0);
        const owed = [m.logSessionValues(session('s'), [4, 5, 6], 2), m.logSessionValues(session('s'), [7, 8, '-'], 3)];
        const finished = m.finishValueLogging(1000);
        await vi.advanceTimersByTimeAsync(1000);
        // Two rows in the call on its way, which may yet be written; 2 + 1 never sent.
        expect(await finished).toEqual({ count: 5, exact: false });
        await Promise.all(owed);
        held.shift()();
        await inCall;
        await vi.advanceTimersByTimeAsync(0);
        expect(calls()).toEqual([[[1, 3]]]);
        expect(held).toEqual([]);
        expect(m.valuesOwedToLoggers()).toBe(false);

        // With nothing on its way the count is exact; logging goes on after a workspace's finish.
        fake.on('log_register_data_batch', () => new Promise(() => {}));
        m.logSessionValues(session('s'), [1, 2, 3], 4);
        await vi.advanceTimersByTimeAsync(0);
        fake.on('log_register_data_batch', written);
        expect(await m.finishValueLogging(0)).toEqual({ count: 2, exact: false });
      } finally {
        vi.useRealTimers();
      }
    });

    // Sessions polling faster than the rows are written would keep the program from ever ending.
    test('finishing as the program ends waits only for the values taken before; a later finish does not undo it', async () => {
      assign('s');
      const held = [];
      fake.on('log_register_data_batch', (args) => new Promise((r) => held.push(() => r(written(args)))));
      m.logSessionValues(session('s'), [1, 2], 1);
      const finished = m.finishValueLogging(10000, { programEnding: true });
      m.logSessionValues(session('s'), [3], 2);
      await settle();
      held.shift()();
      expect(await finished).toEqual({ count: 0, exact: true });
      expect(await m.finishValueLogging(10)).toEqual({ count: 0, exact: true });
      m.logSessionValues(session('s'), [4], 3);
      await settle();
      expect(calls()).toEqual([[[1, 2]]]);

      // A close that did not end the program: logging goes on.
      m.keepLoggingValues();
      m.logSessionValues(session('s'), [5], 4);
      await settle();
      expect(calls()).toEqual([[[1, 2]], [[5]]]);
    });

    test('a finish asked while one is under way answers with it, at its limit', async () => {
      vi.useFakeTimers();
      try {
        assign('s');
        fake.on('log_register_data_batch', () => new Promise(() => {}));
        m.logSessionValues(session('s'), [1, 2], 1);
        const answers = [];
        for (const limit of [20, 10000]) m.finishValueLogging(limit).then((left) => answers.push(left));
        await vi.advanceTimersByTimeAsync(20);
        expect(answers).toEqual([{ count: 2, exact: false }, { count: 2, exact: false }]);
      } finally {
        vi.useRealTimers();
      }
    });

    // Given up, an update whose rows were still being made never reaches the
    // files after the user has read that it is missing.
    test('an update given up while its rows are made is not sent', async () => {
      vi.useFakeTimers();
      try {
        assign('s');
        const settingsHeld = [];
        fake.on('get_register_processing_config', () => new Promise((r) => settingsHeld.push(() => r(null))));
        m.logSessionValues(session('s'), [1, 2, 3], 1);
        const finished = m.finishValueLogging(1000);
        await vi.advanceTimersByTimeAsync(1000);
        expect(await finished).toEqual({ count: 3, exact: false });
        for (const answer of settingsHeld) answer();
        await vi.advanceTimersByTimeAsync(0);
        expect(fake.argsOf('log_register_data_batch')).toEqual([]);
        expect(m.valuesOwedToLoggers()).toBe(false);
      } finally {
        vi.useRealTimers();
      }
    });

    // A scaled session's processing calls neither pile up on a busy machine
    // nor hold each update back for a round trip of its own.
    test('the updates that came while rows were made have theirs made together', async () => {
      assign('s');
      fake.on('get_register_processing_config', () => ({ format: 'Hex' }));
      const answers = [];
      fake.on('process_register_data', (args) => new Promise((r) => answers.push(() => r(processedAs(args)))));
      const rawsAsked = () => fake.argsOf('process_register_data').map((a) => a.rawData[0]);
      const passes = [m.logSessionValues(session('s'), [1, 2], 1)];
      await settle(200);
      passes.push(m.logSessionValues(session('s'), [3, 4], 2), m.logSessionValues(session('s'), [5, 6], 3));
      await settle(200);
      expect(rawsAsked()).toEqual([1, 2]);
      for (const answer of answers.splice(0)) answer();
      await settle(200);
      expect(rawsAsked()).toEqual([1, 2, 3, 4, 5, 6]);
      for (const answer of answers.splice(0)) answer();
      await Promise.all(passes);
      expect(logged().map((r) => r.register_value.formatted_value)).toEqual(['#1', '#2', '#3', '#4', '#5', '#6']);
    });

    // Answers what `answerSome` holds, a turn of the event loop apart, until
    // every update has settled (or a fault keeps one from ever settling).
    const answerUntilSettled = async (passes, answerSome) => {
      let settled = false;
      Promise.allSettled(passes).then(() => (settled = true));
      for (let turn = 0; !settled && turn < 1000; turn++) {
        answerSome();
        await new Promise((r) => setTimeout(r, 0));
      }
      expect(settled).toBe(true);
      await Promise.all(passes);
    };

    // Updates of a share of a call's size each: a call carries as many as
    // fit, and one larger than a call on its own goes alone.
    test.each([
      [0.5, [[1], [2, 3], [4]]],
      [0.6, [[1], [2], [3], [4]]],
      [1.2, [[1], [2], [3], [4]]],
    ])('a backlog of updates of %f of a call goes in calls %j', async (share, expected) => {
      assign('s');
      const released = [];
      fake.on('log_register_data_batch', (args) => new Promise((r) => released.push(() => r(written(args)))));
      const values = (v) => Array(m.MOST_VALUES_PER_CALL * share).fill(v);
      const logValues = (v) => m.logSessionValues(session('s', { count: values(v).length }), values(v), v);
      const passes = [logValues(1)];
      await vi.waitFor(() => expect(calls()).toHaveLength(1));
      passes.push(...[2, 3, 4].map(logValues));
      // Their rows are made while the first call is on its way: no timer is involved.
      await new Promise((r) => setTimeout(r, 0));
      await answerUntilSettled(passes, () => released.shift()?.());
      expect(calls().map((updates) => updates.map((rows) => rows[0]))).toEqual(expected);
    });

    // After a stall, a scaled session asks for no more processing at once
    // than a call carries.
    test("a backlog's rows are made a call's worth at a time", async () => {
      assign('s');
      fake.on('get_register_processing_config', () => ({ format: 'Hex' }));
      const held = [];
      let peak = 0;
      fake.on('process_register_data', (args) => new Promise((r) => {
        held.push(() => r(processedAs(args)));
        peak = Math.max(peak, held.length);
      }));
      // Four of these make a call's worth.
      const quarter = m.MOST_VALUES_PER_CALL / 4;
      const logValues = (v) => m.logSessionValues(session('s', { count: quarter }), Array(quarter).fill(v), v);
      const passes = [logValues(1)];
      await vi.waitFor(() => expect(held).toHaveLength(quarter));
      passes.push(...[2, 3, 4, 5, 6, 7, 8, 9].map(logValues));
      await answerUntilSettled(passes, () => held.splice(0).forEach((answer) => answer()));
      expect(peak).toBe(m.MOST_VALUES_PER_CALL);
      expect(logged()).toHaveLength(9 * quarter);
    });

    test('an update given up before its round is made asks for no processing', async () => {
      vi.useFakeTimers();
      try {
        assign('s');
        fake.on('get_register_processing_config', () => ({ format: 'Hex' }));
        const held = [];
        fake.on('process_register_data', (args) => new Promise((r) => held.push(() => r(processedAs(args)))));
        m.logSessionValues(session('s', { count: 1 }), [1], 1);
        await vi.advanceTimersByTimeAsync(0);
        m.logSessionValues(session('s', { count: 1 }), [2], 2);
        const finished = m.finishValueLogging(1000, { programEnding: true });
        await vi.advanceTimersByTimeAsync(1000);
        expect(await finished).toEqual({ count: 2, exact: false });
        for (const answer of held.splice(0)) answer();
        await vi.advanceTimersByTimeAsync(0);
        expect(fake.argsOf('process_register_data').map((a) => a.rawData[0])).toEqual([1]);
        expect(calls()).toEqual([]);
      } finally {
        vi.useRealTimers();
      }
    });

    test('a value waiting behind a round of rows is logged with the label that stood when it came', async () => {
      assign('s');
      fake.on('get_register_processing_config', () => ({ format: 'Hex' }));
      const held = [];
      fake.on('process_register_data', (args) => new Promise((r) => held.push(() => r(processedAs(args)))));
      stores.setAddressLabel('s', 0, 'Before');
      const first = m.logSessionValues(session('s'), [1], 1);
      await vi.waitFor(() => expect(held).toHaveLength(1));
      const second = m.logSessionValues(session('s'), [2], 2);
      stores.setAddressLabel('s', 0, 'After');
      held.shift()();
      await vi.waitFor(() => expect(held).toHaveLength(1));
      held.shift()();
      await Promise.all([first, second]);
      expect(logged().map((r) => [r.register_value.raw_value, r.label])).toEqual([[1, 'Before'], [2, 'Before']]);
    });

    // The values of a call on its way are counted once: by the finish that
    // gives up while it is on its way, not by a later one.
    test('a call answered is not counted again by a finish that gives up the next update', async () => {
      vi.useFakeTimers();
      try {
        assign('s');
        fake.on('get_register_processing_config', () => ({ format: 'Hex' }));
        fake.on('process_register_data', (args) => (args.rawData[0] === 9 ? new Promise(() => {}) : processedAs(args)));
        let release;
        fake.on('log_register_data_batch', (args) => new Promise((r) => (release = () => r(written(args)))));
        const first = m.logSessionValues(session('s'), [1, 2, 3], 1);
        await vi.advanceTimersByTimeAsync(0);
        m.logSessionValues(session('s'), [9], 2);
        release();
        await vi.advanceTimersByTimeAsync(0);
        await first;
        const finished = m.finishValueLogging(100);
        await vi.advanceTimersByTimeAsync(100);
        expect(await finished).toEqual({ count: 1, exact: false });
      } finally {
        vi.useRealTimers();
      }
    });

    // The page names the logger with each update: the back end writes the
    // update there whatever the session's logger is once it arrives.
    describe("a change of the session's logger while an update is on its way", () => {
      const loggerOf = () => fake.argsOf('log_register_data_batch').flatMap((a) => a.updates.map((u) => [u.rows[0][1], u.logger]));

      test.each([
        ['a reassignment', () => loggers.loggerAssignments.set(new Map([['s', 'B']])), [[1, 'A'], [2, 'B']]],
        ['an unassignment', () => loggers.loggerAssignments.set(new Map()), [[1, 'A']]],
        ["the session's removal", () => stores.removeMonitoringSession('s'), [[1, 'A']]],
      ])('%s leaves it to the logger it came under; later values follow the change', async (_, change, expected) => {
        loggers.loggerAssignments.set(new Map([['s', 'A']]));
        fake.on('unassign_job_from_logger', () => "Job 's' unassigned from logger");
        fake.on('remove_monitoring_session', () => 'ok');
        let release;
        fake.on('log_register_data_batch', (args) => new Promise((r) => (release = () => r(written(args)))));
        const first = m.logSessionValues(session('s'), [1], 1);
        await settle();
        await change();
        const second = m.logSessionValues(session('s'), [2], 2);
        release();
        await first;
        await settle();
        release?.();
        await second;
        expect(loggerOf()).toEqual(expected);
      });

      test('one whose rows are still being made goes to the logger it came under too', async () => {
        loggers.loggerAssignments.set(new Map([['s', 'A']]));
        fake.on('get_register_processing_config', () => ({ format: 'Hex' }));
        let answer;
        fake.on('process_register_data', (args) => new Promise((r) => (answer = () => r(processedAs(args)))));
        const first = m.logSessionValues(session('s'), [1], 1);
        await vi.waitFor(() => expect(answer).toBeDefined());
        loggers.loggerAssignments.set(new Map([['s', 'B']]));
        answer();
        await first;
        expect(loggerOf()).toEqual([[1, 'A']]);
      });
    });

    // A logger's removal, or new settings that rebuild it, first waits as a
    // close does for the values taken for it; the other loggers' values are
    // not held up. A removal then says what it gave up; new settings keep
    // the logger, and what is still owed follows them.
    describe("a logger's removal", () => {
      beforeEach(() => {
        vi.useFakeTimers();
        loggers.loggerAssignments.set(new Map([['s1', 'A'], ['s2', 'B']]));
        loggers.dataLoggers.set(new Map([['A', { id: 'A' }], ['B', { id: 'B' }]]));
        fake.on('remove_data_logger', ({ loggerId }) => `Logger '${loggerId}' removed successfully`);
        fake.on('update_logger_config', ({ loggerId }) => `Logger '${loggerId}' configuration updated`);
      });
      afterEach(() => vi.useRealTimers());
      const sentSoFar = () => fake.calls
        .filter(([command]) => command !== 'get_register_processing_config')
        .map(([command, args]) => (command === 'log_register_data_batch' ? args.updates.map((u) => u.logger).join() : command));

      // The back end drops a logger's sessions with it, removed or disabled.
      test.each([
        ['removed', () => loggers.removeLogger('A'), 'remove_data_logger', [['s2', 'B']]],
        ['disabled', () => loggers.applyLoggerConfig('A', { enabled: false }), 'update_logger_config', [['s2', 'B']]],
        ['given new settings', () => loggers.applyLoggerConfig('A', { enabled: true }), 'update_logger_config', [['s1', 'A'], ['s2', 'B']]],
      ])('%s, it comes once the values taken for it are written', async (_, change, command, assignments) => {
        const held = [];
        fake.on('log_register_data_batch', (args) =>
          (args.updates[0].logger === 'A' ? new Promise((r) => held.push(() => r(written(args)))) : written(args)));
        m.logSessionValues(session('s1'), [1, 2], 1);
        await vi.advanceTimersByTimeAsync(0);
        const changed = change();
        await vi.advanceTimersByTimeAsync(1000);
        m.logSessionValues(session('s2'), [3], 2);
        await vi.advanceTimersByTimeAsync(0);
        expect(sentSoFar()).toEqual(['A', 'B']);
        held.shift()();
        await changed;
        expect(sentSoFar()).toEqual(['A', 'B', command]);
        expect(get(stores.notifications)).toEqual([]);
        expect(get(loggers.loggerAssignments)).toEqual(new Map(assignments));
      });

      test('given new settings after a close\'s wait, what is still owed, and what was taken meanwhile, follows them: nothing is given up', async () => {
        const held = [];
        fake.on('log_register_data_batch', (args) => new Promise((r) => held.push(() => r(written(args)))));
        const first = m.logSessionValues(session('s1'), [1], 1);
        await vi.advanceTimersByTimeAsync(0);
        const second = m.logSessionValues(session('s1'), [2], 2);
        const changed = loggers.applyLoggerConfig('A', { enabled: true });
        const third = m.logSessionValues(session('s1'), [3], 3);
        await vi.advanceTimersByTimeAsync(m.FINISH_LOGGING_MS);
        await changed;
        expect(sentSoFar()).toEqual(['A', 'update_logger_config']);
        held.shift()();
        await vi.advanceTimersByTimeAsync(0);
        held.shift()();
        await Promise.all([first, second, third]);
        expect(sentSoFar()).toEqual(['A', 'update_logger_config', 'A,A']);
        expect(fake.argsOf('log_register_data_batch').map((a) => a.updates.map((u) => u.rows[0][1]))).toEqual([[1], [2, 3]]);
        expect(get(stores.notifications)).toEqual([]);
      });

      test('it gives up after a close\'s wait, says what, and takes no value for the logger meanwhile', async () => {
        const held = [];
        fake.on('log_register_data_batch', (args) =>
          (args.updates[0].logger === 'A' ? new Promise((r) => held.push(() => r(written(args)))) : written(args)));
        m.logSessionValues(session('s1'), [1, 2], 1);
        await vi.advanceTimersByTimeAsync(0);
        m.logSessionValues(session('s1'), [3], 2);
        const removed = loggers.removeLogger('A');
        m.logSessionValues(session('s1'), [4], 3);
        await vi.advanceTimersByTimeAsync(m.FINISH_LOGGING_MS - 1);
        expect(sentSoFar()).toEqual(['A']);
        await vi.advanceTimersByTimeAsync(1);
        await removed;
        expect(sentSoFar()).toEqual(['A', 'remove_data_logger']);
        expect(get(stores.notifications).map((n) => [n.title, n.message])).toEqual([
          ['Logging Incomplete', 'Up to 3 values taken from the devices could not be logged in time and may not be in the log files.'],
        ]);
        expect(get(loggers.loggerAssignments)).toEqual(new Map([['s2', 'B']]));
        // The slow call answers at last: the value taken during the wait is
        // not sent for the logger gone.
        held.shift()();
        await vi.advanceTimersByTimeAsync(100);
        expect(sentSoFar()).toEqual(['A', 'remove_data_logger']);
      });

      test.each([
        ['a removal', 'remove_data_logger', () => loggers.removeLogger('A')],
        ['a disabling', 'update_logger_config', () => loggers.applyLoggerConfig('A', { enabled: false })],
      ])('%s refused keeps the logger and its sessions, and says the values shown while it waited, which were not taken', async (_, command, change) => {
        fake.on(command, () => Promise.reject(new Error('Failed to close log file: No space left on device')));
        let answer;
        fake.on('log_register_data_batch', (args) => new Promise((r) => (answer = () => r(written(args)))));
        m.logSessionValues(session('s1'), [1, 2], 1);
        await vi.advanceTimersByTimeAsync(0);
        const removed = change().catch((error) => error.message);
        m.logSessionValues(session('s1'), [3, 4], 2);
        m.logSessionValues(session('s1'), [5], 3);
        answer();
        expect(await removed).toMatch(/No space left on device/);
        expect(get(loggers.loggerAssignments).get('s1')).toBe('A');
        expect(get(stores.notifications).map((n) => [n.title, n.message])).toEqual([
          ['Logging Incomplete', 'Up to 3 values taken from the devices could not be logged in time and may not be in the log files.'],
        ]);
        // Its values are taken again.
        fake.on('log_register_data_batch', written);
        await m.logSessionValues(session('s1'), [6], 4);
        expect(sentSoFar()).toEqual(['A', command, 'A']);
      });

      test.each([
        ['disabled, then given new settings', [{ enabled: false }, { enabled: true, filename: 'x' }]],
        ['given new settings, then disabled', [{ enabled: true, filename: 'x' }, { enabled: false }]],
      ])('%s while its values are owed: the changes go in the order asked, and the last stands', async (_, configs) => {
        let release;
        fake.on('log_register_data_batch', (args) => new Promise((r) => (release = () => r(written(args)))));
        m.logSessionValues(session('s1'), [1], 1);
        await vi.advanceTimersByTimeAsync(0);
        const first = loggers.applyLoggerConfig('A', configs[0]);
        await vi.advanceTimersByTimeAsync(1000);
        const second = loggers.applyLoggerConfig('A', configs[1]);
        await vi.advanceTimersByTimeAsync(1000);
        release();
        await Promise.all([first, second]);
        expect(fake.argsOf('update_logger_config').map((a) => a.config)).toEqual(configs);
        expect(get(loggers.loggerConfigs).get('A')).toEqual(configs[1]);
      });
    });
  });
});

test.each([
  [{ count: 1, exact: true }, '1 value taken from the devices could not be logged in time and is not in the log files.'],
  [{ count: 3, exact: true }, '3 values taken from the devices could not be logged in time and are not in the log files.'],
  [{ count: 1, exact: false }, 'Up to 1 value taken from the devices could not be logged in time and may not be in the log files.'],
  [{ count: 250, exact: false }, 'Up to 250 values taken from the devices could not be logged in time and may not be in the log files.'],
])('what is said of %j values not logged', (left, text) => expect(unloggedText(left)).toBe(text));

test.each([
  ['1.5 kW', 'kW'], ['12', null], ['3 m³/h ', 'm³/h'], [null, null],
])('units of %j → %j', (display, units) => expect(unitsOf(display)).toBe(units));

test('log timestamps split whole seconds and milliseconds', () => {
  expect(logTimestamp(1999)).toEqual({ secs_since_epoch: 1, nanos_since_epoch: 999000000 });
});

// A row carries only what differs from a plain register's row.
test.each([
  ['a plain register', [100, 7, '7', 'UInt16', null, null, null], [100, 7]],
  ['a label alone', [100, 7, '7', 'UInt16', null, null, 'Flow'], [100, 7, null, 'UInt16', null, null, 'Flow']],
  ['a text of its own', [100, 7, '0x0007', 'Hex', null, null, null], [100, 7, '0x0007', 'Hex']],
  ['a format of its own', [100, 7, '7', 'Int16', null, null, null], [100, 7, null, 'Int16']],
  ['a scaled value without units', [100, 7, '7', 'UInt16', 0, null, null], [100, 7, null, 'UInt16', 0]],
  ['a scaled value with units', [100, 7, '7', 'UInt16', 1.4, 'kW', null], [100, 7, null, 'UInt16', 1.4, 'kW']],
])('the row of %s', (_, fields, row) => expect(compactRow(...fields)).toEqual(row));
