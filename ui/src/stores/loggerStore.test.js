import { beforeEach, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { createFakeBridge } from '../testing/fakeBridge.js';

const fake = createFakeBridge();
vi.mock('../lib/bridge.js', () => ({
  invoke: (c, a) => fake.invoke(c, a),
  listen: (e, h) => fake.listen(e, h),
  emit: async () => {},
}));

let l;
beforeEach(async () => {
  fake.reset();
  for (const c of ['create_data_logger', 'remove_data_logger', 'assign_job_to_logger', 'unassign_job_from_logger', 'update_logger_config']) {
    fake.on(c, () => 'ok');
  }
  vi.resetModules();
  l = await import('./loggerStore.js');
});

const config = (filename) => ({ filename });

test('re-creating a logger replaces its entry in place', async () => {
  await l.createLogger('a', config('a1'));
  await l.createLogger('b', config('b1'));
  await l.createLogger('a', config('a2'));
  expect([...get(l.dataLoggers).keys()]).toEqual(['a', 'b']);
  expect(get(l.dataLoggers).get('a').config).toEqual(config('a2'));
  expect(get(l.loggerConfigs).get('a')).toEqual(config('a2'));
});

test('removing a logger drops every assignment to it', async () => {
  await l.createLogger('a', config('a'));
  await l.createLogger('b', config('b'));
  await l.assignSessionToLogger('s1', 'a');
  await l.assignSessionToLogger('s2', 'b');
  await l.assignSessionToLogger('s3', 'a');
  await l.removeLogger('a');
  expect([...get(l.loggerAssignments)]).toEqual([['s2', 'b']]);
  expect(get(l.loggerConfigs).has('a')).toBe(false);
});

test('a failed call changes no store and re-throws the error unchanged', async () => {
  fake.on('assign_job_to_logger', () => { throw 'Logger x not found'; });
  await expect(l.assignSessionToLogger('s1', 'x')).rejects.toThrow('Failed to assign job to logger: Logger x not found');
  expect(get(l.loggerAssignments).size).toBe(0);
});

test('the back end list is the truth; known entries keep their settings', async () => {
  await l.createLogger('a', config('a'));
  fake.on('list_data_loggers', () => ['z', 'a']);
  expect(await l.refreshLoggerList()).toEqual(['z', 'a']);
  const loggers = get(l.dataLoggers);
  expect([...loggers.keys()]).toEqual(['z', 'a']);
  expect(loggers.get('z').config).toBeUndefined();
  expect(loggers.get('a').config).toEqual(config('a'));
});

test('an edit replaces the settings and stamps the entry', async () => {
  await l.createLogger('a', config('a'));
  await l.applyLoggerConfig('a', config('new'));
  expect(get(l.dataLoggers).get('a')).toMatchObject({ config: config('new'), updatedAt: expect.any(Number) });
});
