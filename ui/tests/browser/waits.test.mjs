// The browser tests' own waits: each ends at its limit and names what it
// waited for, also when the check it makes or the call it holds never
// answers (as a page call does whose back-end call hangs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { holdNextCall, until, waitForStore } from './app.mjs';

const never = () => new Promise(() => {});
// Answers no once, then never answers.
const noThenNever = () => {
  let checks = 0;
  return () => (checks++ ? never() : false);
};
// Answers no once, then fails as a closed page does.
const noThenFails = () => {
  let checks = 0;
  return async () => {
    if (checks++) throw new TypeError('page.evaluate: Target closed');
    return false;
  };
};
const hungPage = { evaluate: never };
const quietContext = { route: async () => {}, unroute: async () => {} };

test('a wait gives up at its limit, naming what it waited for', async (t) => {
  const cases = [
    ['a check that never answers', () => until(never, { timeout: 100, what: 'the log emptied' }),
      /^the answer to a check of the log emptied never came within \d+ ms$/],
    ['a check that stays false', () => until(() => false, { timeout: 100, what: 'the log emptied' }),
      /^the log emptied never held within 100 ms$/],
    ['a check that answered no, then not at all', () => until(noThenNever(), { timeout: 100, what: 'the log emptied' }),
      /^the log emptied never held within 100 ms \(its last check was unanswered\)$/],
    ['a check that answered no, then failed', () => until(noThenFails(), { timeout: 5000, what: 'the log emptied' }),
      /^page\.evaluate: Target closed$/],
    ['a store read that never answers', () => waitForStore(hungPage, 'devices', () => true, { timeout: 100 }),
      /^the answer to a check of store devices matching never came within \d+ ms; last value undefined$/],
    ['a held call the page never makes', async () => (await holdNextCall(quietContext, 'save_workspace', { timeout: 100 })).reached,
      /^the page's call of save_workspace never came within 100 ms$/],
  ];
  for (const [name, wait, message] of cases) {
    await t.test(name, () => assert.rejects(async () => wait(), { message }));
  }
});
