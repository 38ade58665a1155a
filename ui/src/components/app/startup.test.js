import { beforeEach, expect, test, vi } from 'vitest';

const calls = [];
const fakes = vi.hoisted(() => ({
  listen: vi.fn(),
  runWorkspaceStartup: vi.fn(),
  initializeBackendListeners: vi.fn(),
  handleCloseRequest: vi.fn(),
  initChartSync: vi.fn(),
  answerSyncRequests: vi.fn(),
  notifyError: vi.fn(),
  followSessions: vi.fn(),
}));
vi.mock('../../lib/bridge.js', () => ({ listen: fakes.listen }));
vi.mock('../../stores/monitoringUpdates.js', () => ({ initializeBackendListeners: fakes.initializeBackendListeners }));
vi.mock('./closeFlow.js', () => ({ handleCloseRequest: fakes.handleCloseRequest }));
vi.mock('../../stores', () => ({
  runWorkspaceStartup: fakes.runWorkspaceStartup, notifyError: fakes.notifyError, registerData: {}, chartData: {},
  monitoringSessions: { subscribe: fakes.followSessions },
}));
vi.mock('../../lib/chartSync.js', () => ({ initChartSync: fakes.initChartSync, answerSyncRequests: fakes.answerSyncRequests }));

const { startMainWindow, mainWindowStarted } = await import('./startup.js');

const stopClose = vi.fn();
const stopWorkspace = vi.fn();
const stopSyncAnswers = vi.fn();
const stopDownloadFailures = vi.fn();
const stopTitles = vi.fn();
let answerListen;

beforeEach(() => {
  calls.length = 0;
  vi.clearAllMocks();
  fakes.listen.mockImplementation((name) => {
    calls.push(`listen ${name}`);
    if (name !== 'app-close-requested') return Promise.resolve(stopDownloadFailures);
    return new Promise((resolve) => (answerListen = () => resolve(stopClose)));
  });
  fakes.runWorkspaceStartup.mockImplementation(() => {
    calls.push('workspace start-up');
    return stopWorkspace;
  });
  fakes.initializeBackendListeners.mockImplementation(async () => calls.push('backend listeners'));
  fakes.initChartSync.mockImplementation(() => calls.push('chart sync'));
  fakes.answerSyncRequests.mockImplementation(async () => {
    calls.push('sync requests answered');
    return stopSyncAnswers;
  });
  fakes.followSessions.mockImplementation(() => {
    calls.push('pop-out titles follow sessions');
    return stopTitles;
  });
});

test('the close listener is in place before any other step; the workspace asks before the back-end reset', async () => {
  const stop = startMainWindow();
  await Promise.resolve();
  expect(calls).toEqual(['listen app-close-requested']);
  answerListen();
  await mainWindowStarted();
  expect(calls).toEqual([
    'listen app-close-requested', 'workspace start-up', 'backend listeners', 'chart sync', 'sync requests answered',
    'pop-out titles follow sessions', 'listen pellorin://download-failed',
  ]);

  // A close request reaches the close flow; an export the host could not write becomes an error toast.
  fakes.listen.mock.calls[0][1]({ payload: null });
  expect(fakes.handleCloseRequest).toHaveBeenCalledTimes(1);
  fakes.listen.mock.calls[1][1]({ payload: { path: '/ro/chart.png', message: 'Could not save /ro/chart.png: denied' } });
  expect(fakes.notifyError).toHaveBeenCalledWith('Could not save /ro/chart.png: denied', 'Export Failed');

  stop();
  expect(stopClose).toHaveBeenCalledTimes(1);
  expect(stopWorkspace).toHaveBeenCalledTimes(1);
  expect(stopSyncAnswers).toHaveBeenCalledTimes(1);
  expect(stopTitles).toHaveBeenCalledTimes(1);
  expect(stopDownloadFailures).toHaveBeenCalledTimes(1);
});

test('leaving before the listener answered removes it when it comes', async () => {
  const stop = startMainWindow();
  await Promise.resolve();
  stop();
  answerListen();
  await vi.waitFor(() => expect(stopClose).toHaveBeenCalledTimes(1));
  await vi.waitFor(() => expect(stopWorkspace).toHaveBeenCalledTimes(1));
});
