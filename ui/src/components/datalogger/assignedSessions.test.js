import { describe, expect, test } from 'vitest';
import { assignedSessions } from './loggerForm.js';
import { buildDocument, heldAssignments } from '../../lib/workspaceDocument.js';

const sessions = [{ session_id: 'a' }, { session_id: 'b' }];

describe('assignments of sessions that are gone', () => {
  test.each([
    // assignments, logger, sessions its card lists (and counts)
    [[['a', 'L1'], ['b', 'L2']], 'L1', ['a']],
    [[['gone', 'L1'], ['a', 'L1']], 'L1', ['a']],
    [[['gone', 'L1']], 'L1', []],
    [[['b', 'L1'], ['a', 'L1']], 'L1', ['b', 'a']],
  ])('%j: the card of %s lists %j', (pairs, logger, listed) => {
    expect(assignedSessions(logger, new Map(pairs), sessions).map((s) => s.session_id)).toEqual(listed);
  });

  test('a document holds the assignments of its own sessions only', () => {
    expect(heldAssignments(new Map([['a', 'L1'], ['gone', 'L1'], ['b', 'L2']]), sessions)).toEqual({ a: 'L1', b: 'L2' });
    expect(heldAssignments(new Map([['gone', 'L1']]), [])).toEqual({});
    const document = buildDocument({
      devices: [], sessions, chartData: {}, dataLoggers: new Map(), loggerConfigs: new Map(),
      loggerAssignments: new Map([['a', 'L1'], ['gone', 'L1']]), sidebarWidth: 320,
    });
    expect(document.logger_assignments).toEqual({ a: 'L1' });
  });
});
