import { describe, expect, test } from 'vitest';
import {
  connectionCountOf,
  fileNameOfPath,
  proposedCopyName,
  proposedFileName,
  sessionCountOf,
  workspaceDateText,
  workspaceSizeText,
} from './workspaceText.js';

describe('proposed file names', () => {
  test.each([
    ['Plant A', 'Plant A.json', 'Plant A_copy.json'],
    ['', 'workspace.json', 'workspace_copy.json'],
    [undefined, 'workspace.json', 'workspace_copy.json'],
    ['Plant <b>A</b> "1"', 'Plant _b_A_b_ _1_.json', 'Plant _b_A_b_ _1__copy.json'],
    ['Line 2/3 \\ east', 'Line 2_3 _ east.json', 'Line 2_3 _ east_copy.json'],
    ['a\tb\nc', 'a_b_c.json', 'a_b_c_copy.json'],
    ['..', 'workspace.json', 'workspace_copy.json'],
    [' / ', '_.json', '__copy.json'],
  ])('%j saves as %s and copies as %s', (name, first, copy) => {
    expect(proposedFileName(name)).toBe(first);
    expect(proposedCopyName(name)).toBe(copy);
  });
});

test.each([
  [0, '0 B'],
  [null, '0 B'],
  [1, '1 B'],
  [512, '512 B'],
  [1023, '1023 B'],
  [1024, '1 KB'],
  [1536, '1.5 KB'],
  [1100, '1.1 KB'],
  [1126, '1.1 KB'],
  [1996, '1.9 KB'],
  [1048576, '1 MB'],
  [5 * 1048576 + 300000, '5.3 MB'],
  [1073741824, '1 GB'],
])('workspace size %j reads %s', (bytes, text) => {
  expect(workspaceSizeText(bytes)).toBe(text);
});

test.each([
  ['/home/ana/workspaces/plant.json', 'plant.json'],
  ['plant.json', 'plant.json'],
  ['C:\\work\\plant.json', 'C:\\work\\plant.json'],
  ['/odd\\dir/', 'dir/'],
  ['/plain/dir/', '/plain/dir/'],
])('file name of %s is %s', (path, name) => {
  expect(fileNameOfPath(path)).toBe(name);
});

test('the date text is a local date, without a time', () => {
  const text = workspaceDateText({ secs_since_epoch: 1735732800, nanos_since_epoch: 5 }, 'en-GB');
  expect(text).toBe(new Date(1735732800000).toLocaleDateString('en-GB'));
  expect(text).not.toMatch(/:/);
});

test.each([
  [{ sessions: [1, 2], jobs: [1] }, 2],
  [{ jobs: [1, 2, 3] }, 3],
  [{}, 0],
  [null, 0],
])('sessions of %j: %i', (workspace, count) => {
  expect(sessionCountOf(workspace)).toBe(count);
});

test('connections are counted from the document', () => {
  expect(connectionCountOf({ connections: [{}, {}] })).toBe(2);
  expect(connectionCountOf({})).toBe(0);
});
