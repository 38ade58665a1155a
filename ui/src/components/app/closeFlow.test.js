import { beforeEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';

const host = vi.hoisted(() => ({
  invoke: vi.fn(), save: vi.fn(), message: vi.fn(), saveWorkspaceToPath: vi.fn(), owed: vi.fn(), finish: vi.fn(),
  keepLogging: vi.fn(() => ({ count: 0, exact: true })), saves: new Set(),
}));

vi.mock('../../lib/bridge.js', () => ({
  invoke: host.invoke,
  dialog: { save: host.save, message: host.message },
}));
vi.mock('../../stores/monitoringUpdates.js', () => ({
  FINISH_LOGGING_MS: 5000,
  valuesOwedToLoggers: host.owed,
  finishValueLogging: host.finish,
  keepLoggingValues: host.keepLogging,
}));
vi.mock('../../stores', async () => {
  const { writable: w } = await import('svelte/store');
  const { underWay } = await import('../../lib/underWay.js');
  const workspaceModified = w(false);
  // As the store does: a save clears the mark unless a change came while it ran.
  let changes = 0;
  const { saves } = host;
  return {
    workspaceModified,
    change: () => {
      changes += 1;
      workspaceModified.set(true);
    },
    currentWorkspacePath: w(null),
    saveWorkspaceToPath: async (path) => {
      const before = changes;
      await host.saveWorkspaceToPath(path);
      if (changes === before) workspaceModified.set(false);
    },
    savingWorkspace: (save) => underWay(saves, save()),
    // The saves only: the real ones, with the changes, run in closeFlowStores.test.js.
    saveOrChangeUnderWay: () => saves.size > 0,
    saveUnderWay: () => saves.size > 0,
    changesBegunSoFar: () => 0,
    savesAndChangesEnded: async () => {
      while (saves.size > 0) await Promise.allSettled([...saves]);
      return true;
    },
    WorkspaceStillLoading: class extends Error {},
  };
});

// Each case has a page of its own: a close answered in one ends that page.
let stores;
let flow;

const closeCalls = () => host.invoke.mock.calls.filter(([name]) => name === 'close_app').length;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(async () => {
  vi.clearAllMocks();
  host.saves.clear();
  vi.resetModules();
  stores = await import('../../stores');
  flow = await import('./closeFlow.js');
  host.invoke.mockResolvedValue(null);
  host.saveWorkspaceToPath.mockResolvedValue(undefined);
  host.message.mockResolvedValue(undefined);
  host.owed.mockReturnValue(false);
  stores.workspaceModified.set(false);
  stores.currentWorkspacePath.set(null);
  flow.unsavedDialogOpen.set(false);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

// The values the page took for its data loggers reach them before the program ends.
describe('a close with values owed to the loggers', () => {
  test('waits for them, then ends the program', async () => {
    host.owed.mockReturnValue(true);
    let finish;
    host.finish.mockReturnValue(new Promise((resolve) => (finish = resolve)));
    expect(flow.handleCloseRequest()).toBe('closed');
    await settle();
    expect(closeCalls()).toBe(0);
    finish({ count: 0, exact: true });
    await settle();
    expect(closeCalls()).toBe(1);
    expect(host.message).not.toHaveBeenCalled();
    expect(host.finish).toHaveBeenCalledWith(5000, { programEnding: true });
  });

  test('a second request during the wait asks nothing: the program ends once', async () => {
    host.owed.mockReturnValue(true);
    let finish;
    host.finish.mockReturnValue(new Promise((resolve) => (finish = resolve)));
    stores.workspaceModified.set(true);
    stores.currentWorkspacePath.set('/tmp/plant.json');
    expect(flow.handleCloseRequest()).toBe('asked');
    flow.closeWithoutSaving();
    await settle();
    const closing = flow.closeApp();
    expect(flow.handleCloseRequest()).toBe(closing);
    expect(get(flow.unsavedDialogOpen)).toBe(false);
    finish({ count: 0, exact: true });
    await closing;
    expect(closeCalls()).toBe(1);
    expect(host.finish).toHaveBeenCalledTimes(1);
    expect(host.saveWorkspaceToPath).not.toHaveBeenCalled();
  });

  test('tells what is left after the wait, then ends the program', async () => {
    host.owed.mockReturnValue(true);
    host.finish.mockResolvedValue({ count: 125, exact: true });
    let dismiss;
    host.message.mockReturnValue(new Promise((resolve) => (dismiss = resolve)));
    stores.workspaceModified.set(true);
    flow.handleCloseRequest();
    flow.closeWithoutSaving();
    await settle();
    expect(host.message).toHaveBeenCalledWith(
      '125 values taken from the devices could not be logged in time and are not in the log files.',
      { title: 'Logging Incomplete', kind: 'warning' },
    );
    expect(closeCalls()).toBe(0);
    dismiss();
    await settle();
    expect(closeCalls()).toBe(1);
  });
});

describe('a close request', () => {
  test('with nothing modified ends the program at once', () => {
    expect(flow.handleCloseRequest()).toBe('closed');
    expect(closeCalls()).toBe(1);
    expect(get(flow.unsavedDialogOpen)).toBe(false);
  });

  test('with changes asks, also without a workspace or file', () => {
    stores.workspaceModified.set(true);
    expect(flow.handleCloseRequest()).toBe('asked');
    expect(get(flow.unsavedDialogOpen)).toBe(true);
    expect(closeCalls()).toBe(0);
  });

  test('Cancel keeps the window and a later request asks again', () => {
    stores.workspaceModified.set(true);
    flow.handleCloseRequest();
    flow.cancelClose();
    expect(get(flow.unsavedDialogOpen)).toBe(false);
    expect(flow.handleCloseRequest()).toBe('asked');
    expect(closeCalls()).toBe(0);
  });

  test('Close Without Saving closes without a save', () => {
    stores.workspaceModified.set(true);
    flow.handleCloseRequest();
    flow.closeWithoutSaving();
    expect(closeCalls()).toBe(1);
    expect(host.saveWorkspaceToPath).not.toHaveBeenCalled();
    expect(get(flow.unsavedDialogOpen)).toBe(false);
  });

  test.each([
    ['never answers', () => host.invoke.mockReturnValue(new Promise(() => {})), null],
    ['fails', () => host.invoke.mockReturnValue(new Promise((_, fail) => setTimeout(fail, 0, 'gone'))), 'gone'],
  ])('a close_app that %s is sent once and not waited for', async (_, arrange, logged) => {
    arrange();
    stores.currentWorkspacePath.set('/w/plant.json');
    expect(await flow.saveAndClose()).toBe('saved');
    expect(flow.closeWithoutSaving()).toBeUndefined();
    expect(closeCalls()).toBe(1);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const failures = console.error.mock.calls.filter(([line]) => line === 'close_app failed:');
    expect(failures).toEqual(logged ? [['close_app failed:', logged]] : []);
    // Still open after a failed close_app: values are logged again, and a later close is sent anew.
    expect(host.keepLogging).toHaveBeenCalledTimes(logged ? 1 : 0);
    flow.handleCloseRequest();
    expect(closeCalls()).toBe(logged ? 2 : 1);
  });
});

// A save the user asked for (Ctrl+S), held until `land` or `fail`: the
// program's end never cuts it off, and what is unsaved is known once it ended.
function heldSave() {
  const save = {};
  host.saveWorkspaceToPath.mockReturnValueOnce(new Promise((land, fail) => Object.assign(save, { land, fail })));
  save.done = stores.savingWorkspace(() => stores.saveWorkspaceToPath('/w/plant.json')).catch(() => {});
  return save;
}

describe('a close while a save is under way', () => {
  test.each([
    ['lands: the program ends, asking nothing', (save) => save.land(), 'closed'],
    ['lands with a change made meanwhile: the question', (save) => (stores.change(), save.land()), 'asked'],
    ['fails: the question', (save) => save.fail('disk full'), 'asked'],
  ])('a request while a save %s', async (_, end, outcome) => {
    stores.change();
    const save = heldSave();
    const answer = flow.handleCloseRequest();
    // A second request is answered by the close waiting.
    expect(flow.handleCloseRequest()).toBe(answer);
    await settle();
    expect(closeCalls()).toBe(0);
    expect(get(flow.unsavedDialogOpen)).toBe(false);
    end(save);
    expect(await answer).toBe(outcome);
    expect(closeCalls()).toBe(outcome === 'closed' ? 1 : 0);
    expect(get(flow.unsavedDialogOpen)).toBe(outcome === 'asked');
  });

  // With the question shown, Ctrl+S saves; the answer then waits for that save.
  test.each([
    ['lands', (save) => save.land()],
    ['fails', (save) => save.fail('disk full')],
  ])('Close Without Saving while a save is under way ends the program once the save %s', async (_, end) => {
    stores.change();
    expect(flow.handleCloseRequest()).toBe('asked');
    const save = heldSave();
    flow.closeWithoutSaving();
    expect(get(flow.unsavedDialogOpen)).toBe(false);
    flow.handleCloseRequest();
    await settle();
    expect(closeCalls()).toBe(0);
    expect(get(flow.unsavedDialogOpen)).toBe(false);
    end(save);
    await save.done;
    await settle();
    expect(closeCalls()).toBe(1);
    expect(get(flow.unsavedDialogOpen)).toBe(false);
  });
});

describe('Save and Close', () => {
  test('saves to the workspace file, then closes', async () => {
    stores.currentWorkspacePath.set('/w/plant.json');
    expect(await flow.saveAndClose()).toBe('saved');
    expect(host.save).not.toHaveBeenCalled();
    expect(host.saveWorkspaceToPath).toHaveBeenCalledWith('/w/plant.json');
    expect(host.invoke.mock.invocationCallOrder[0]).toBeGreaterThan(host.saveWorkspaceToPath.mock.invocationCallOrder[0]);
    expect(closeCalls()).toBe(1);
  });

  // The host completes the name and asks about the file it names: the file
  // written is exactly the dialog's answer, never a name beside it.
  test.each([
    '/home/u/site.json',
    '/home/u/plant.v2.json',
    '/home/u/Line 3 v1.2.json',
  ])('without a file asks where to save and writes the answer as given: %s', async (chosen) => {
    host.save.mockResolvedValue(chosen);
    expect(await flow.saveAndClose()).toBe('saved');
    expect(host.save).toHaveBeenCalledWith({
      title: 'Save Workspace',
      defaultPath: 'workspace.json',
      filters: [{ name: 'Workspace Files', extensions: ['json'] }],
    });
    expect(host.saveWorkspaceToPath).toHaveBeenCalledWith(chosen);
    expect(closeCalls()).toBe(1);
  });

  test.each([
    ['cancelled', () => host.save.mockResolvedValue(null)],
    ['failing', () => host.save.mockRejectedValue('no dialog')],
  ])('a %s file dialog keeps the window open and asks again', async (_, arrange) => {
    arrange();
    stores.workspaceModified.set(true);
    flow.handleCloseRequest();
    expect(await flow.saveAndClose()).toBe('cancelled');
    expect(get(flow.unsavedDialogOpen)).toBe(true);
    expect(host.saveWorkspaceToPath).not.toHaveBeenCalled();
    expect(closeCalls()).toBe(0);
    // and the dialog works again
    host.save.mockResolvedValue('/tmp/again.json');
    expect(await flow.saveAndClose()).toBe('saved');
    expect(host.saveWorkspaceToPath).toHaveBeenCalledWith('/tmp/again.json');
    expect(closeCalls()).toBe(1);
  });

  // A close request while it saves is answered by that close: it asks
  // nothing, so no Close Without Saving can end the program mid-save.
  test.each([
    ['is saved: the program ends once', '/w/plant.json', () => host.saveWorkspaceToPath, (done) => done.resolve(), 'saved'],
    ['fails: the question comes back', '/w/plant.json', () => host.saveWorkspaceToPath, (done) => done.reject('disk full'), 'failed'],
    ['has its file dialog cancelled: the question comes back', null, () => host.save, (done) => done.resolve(null), 'cancelled'],
  ])('a request while Save and Close %s', async (_, file, held, finish, outcome) => {
    stores.workspaceModified.set(true);
    stores.currentWorkspacePath.set(file);
    const done = {};
    held().mockReturnValue(new Promise((resolve, reject) => Object.assign(done, { resolve, reject })));
    flow.handleCloseRequest();
    const saving = flow.saveAndClose();
    const answer = flow.handleCloseRequest();
    expect(get(flow.unsavedDialogOpen)).toBe(false);
    expect(answer).toBe(saving);
    finish(done);
    expect(await saving).toBe(outcome);
    const closed = outcome === 'saved';
    expect(closeCalls()).toBe(closed ? 1 : 0);
    expect(get(flow.unsavedDialogOpen)).toBe(!closed);
    // Once it failed, a later request asks again.
    if (!closed) {
      flow.cancelClose();
      expect(flow.handleCloseRequest()).toBe('asked');
    }
  });

  // The window takes changes while the file is written.
  test('a change made while it saves is asked about again; saved then, the program ends', async () => {
    stores.currentWorkspacePath.set('/w/plant.json');
    stores.change();
    let land;
    host.saveWorkspaceToPath.mockReturnValueOnce(new Promise((resolve) => (land = resolve)));
    flow.handleCloseRequest();
    const saving = flow.saveAndClose();
    await settle();
    stores.change();
    land();
    expect(await saving).toBe('asked');
    expect(closeCalls()).toBe(0);
    expect(get(flow.unsavedDialogOpen)).toBe(true);
    expect(get(flow.closeSaveFailure)).toBe(null);
    expect(await flow.saveAndClose()).toBe('saved');
    expect(host.saveWorkspaceToPath).toHaveBeenCalledTimes(2);
    expect(closeCalls()).toBe(1);
  });

  test('a save the user asked for before is waited for: the program ends once it has ended', async () => {
    stores.currentWorkspacePath.set('/w/plant.json');
    stores.change();
    flow.handleCloseRequest();
    const save = heldSave();
    const saving = flow.saveAndClose();
    await settle();
    expect(host.saveWorkspaceToPath).toHaveBeenCalledTimes(2);
    expect(closeCalls()).toBe(0);
    save.land();
    expect(await saving).toBe('saved');
    expect(closeCalls()).toBe(1);
  });

  // A failed save ends nothing: the question is back with the reason, and
  // each answer does what it always does.
  const failures = [
    ['its own file', '/ro/plant.json', 'Failed to write workspace file: "/ro/plant.json" (No such file or directory)'],
    ['a file chosen for it', null, new Error('disk full')],
  ];
  const answers = [
    ['Cancel keeps the window; a later close asks again', () => {
      flow.cancelClose();
      expect(flow.handleCloseRequest()).toBe('asked');
      return 0;
    }],
    ['Close Without Saving ends the program at once', () => {
      flow.closeWithoutSaving();
      return 1;
    }],
    ['Save and Close tries again and closes once saved', async () => {
      host.saveWorkspaceToPath.mockResolvedValue(undefined);
      expect(await flow.saveAndClose()).toBe('saved');
      return 1;
    }],
    ['Save and Close failing again asks again', async () => {
      expect(await flow.saveAndClose()).toBe('failed');
      expect(get(flow.unsavedDialogOpen)).toBe(true);
      return 0;
    }],
  ];
  describe.each(failures)('a failed save to %s', (_, file, reason) => {
    test.each(answers)('keeps the program, shows the reason; then %s', async (_, answer) => {
      stores.workspaceModified.set(true);
      stores.currentWorkspacePath.set(file);
      host.save.mockResolvedValue('/home/u/chosen.json');
      host.saveWorkspaceToPath.mockRejectedValue(reason);
      flow.handleCloseRequest();
      expect(await flow.saveAndClose()).toBe('failed');
      expect(closeCalls()).toBe(0);
      expect(get(flow.unsavedDialogOpen)).toBe(true);
      expect(get(flow.closeSaveFailure)).toBe(`Failed to save workspace: ${reason}`);
      expect(host.message).not.toHaveBeenCalled();
      expect(console.error).toHaveBeenCalledWith('Failed to save workspace before closing:', reason);

      const closes = await answer();
      expect(closeCalls()).toBe(closes);
      expect(host.saveWorkspaceToPath.mock.calls.every(([path]) => path === (file ?? '/home/u/chosen.json'))).toBe(true);
      // Without a file of its own, each try asks where to save.
      expect(host.save).toHaveBeenCalledTimes(file ? 0 : host.saveWorkspaceToPath.mock.calls.length);
      const failedAgain = get(flow.unsavedDialogOpen) && host.saveWorkspaceToPath.mock.calls.length === 2;
      expect(get(flow.closeSaveFailure)).toBe(failedAgain ? `Failed to save workspace: ${reason}` : null);
    });
  });
});
