// Resuming a paused session: the back end starts it again under a new id,
// and its labels, register formats and scaling, charted registers, chart
// series and logger move along; the old id keeps nothing.
import { derived, get, writable } from 'svelte/store';
import {
  addMonitoringSession,
  addTrackedAddress,
  chartData,
  currentMonitoringSessionId,
  monitoringSessions,
  removeMonitoringSession,
  sessionAddressLabels,
  sessionTrackedAddresses,
  setAddressLabel,
  workspaceEpoch,
} from '../../stores';
import { chartJobId, sessionChartId } from '../../stores/chartStore.js';
import {
  discardStartedSession,
  forgetSession,
  isSessionGone,
  restoreRegisterConfigs,
  sessionRegisterConfigs,
} from '../../stores/sessionStore.js';
import { assignSessionToLogger, loggerAssignments } from '../../stores/loggerStore.js';
import { startMonitoringSession } from '../../lib/backendApi.js';
import { addingToWorkspace, changeUnderWayText as text, storesKept } from '../../stores/workspaceEpoch.js';
import { moveChartWindow } from '../../lib/chartWindows.js';

// Resumes running: { sessionId, kept } where `kept()` tells whether the
// stores still hold the workspace it began in (a new workspace keeping
// them keeps its resumes).
const resumes = writable([]);

/**
 * Ids of the paused sessions of the current workspace whose resume runs: one
 * resume per session, from any view. A session of a workspace opened since
 * (even under the same id) is not resuming.
 */
export const resumingSessions = derived([resumes, workspaceEpoch], ([list]) =>
  new Set(list.filter((r) => r.kept()).map((r) => r.sessionId)));

// A session deleted while its resume runs stays deleted, and a workspace
// opened or made meanwhile stays as it came: the resume ends there, and the
// new session goes too.
class Abandoned extends Error {}

const isPaused = (sessionId) => get(monitoringSessions).some((s) => s.session_id === sessionId && s.isDisconnected);

/** The start request of a paused session. */
export const resumeRequest = (session) => ({
  ip: session.ip,
  port: session.port,
  device_id: session.device_id,
  start_address: session.start_address,
  count: session.count,
  interval_ms: session.interval_ms,
  reg_type: session.reg_type,
  device_name: session.device_name,
  address_offset: session.address_offset ?? 0,
});

/** The chart series of the old session under the new session's job ids. */
export const movedSeries = (series, newId) =>
  series.map((s) => ({ ...s, job_id: chartJobId(newId, s.register_address) }));

export async function resumeSession(old) {
  const oldId = old.session_id;
  if (get(resumingSessions).has(oldId)) return;
  const resume = { sessionId: oldId, kept: storesKept() };
  resumes.update((list) => [...list, resume]);
  console.log('[Resume] Starting resume process for session:', oldId);
  let newId = null;
  // The ids alone cannot tell: a file opened again holds the same session id.
  const replaced = () => !resume.kept();
  const unwanted = () => replaced() || isSessionGone(oldId) || (newId !== null && isSessionGone(newId));
  // Ends a resume that is no longer wanted, with the new session; tells whether it did.
  const abandoned = async () => {
    if (!unwanted()) return false;
    console.log(replaced()
      ? '[Resume] Another workspace opened while resuming, resume abandoned:'
      : '[Resume] Session deleted while resuming, resume abandoned:', oldId);
    if (newId !== null) await dropNewSession();
    return true;
  };
  // What was moved over after the new session went is dropped as well. A
  // workspace put in place may hold a paused session of the new id (a copy
  // saved meanwhile): that one is the file's.
  const dropNewSession = () => {
    if (replaced() && isPaused(newId)) return;
    return isSessionGone(newId) ? forgetSession(newId) : removeMonitoringSession(newId);
  };
  // Each step after a wait first makes sure the resume is still wanted.
  const stillWanted = async () => {
    if (await abandoned()) throw new Abandoned();
  };
  try {
    const request = resumeRequest(old);
    console.log('[Resume] Starting new monitoring session with config:', request);
    // Started once another workspace took this one's place, it is ended again.
    const fresh = await addingToWorkspace(
      () => startMonitoringSession(request),
      discardStartedSession,
      text.sessionStarting(request),
      resume.kept,
    );
    if (await abandoned()) {
      await discardStartedSession(fresh);
      return;
    }
    addMonitoringSession(fresh);
    newId = fresh.session_id;
    console.log('[Resume] New session created:', newId);

    const labels = get(sessionAddressLabels)[oldId] ?? {};
    console.log('[Resume] Transferring address labels:', Object.keys(labels).length);
    for (const [index, label] of Object.entries(labels)) setAddressLabel(newId, Number(index), label);

    // Before the chart: no point of the new session is drawn unscaled.
    const configs = get(sessionRegisterConfigs)[oldId] ?? {};
    console.log('[Resume] Transferring register formats and scaling:', Object.keys(configs).length);
    // Answered once another workspace took this one's place, they are recorded nowhere.
    await restoreRegisterConfigs(newId, configs, (write) => replaced() || write());
    await stillWanted();

    // The last wait that may end the resume: the chart and its pop-out move
    // only to a session that stays.
    const loggerId = get(loggerAssignments).get(oldId);
    if (loggerId) {
      console.log('[Resume] Transferring logger assignment:', loggerId);
      await assignSessionToLogger(newId, loggerId);
      await stillWanted();
    }

    const tracked = [...(get(sessionTrackedAddresses)[oldId] ?? [])];
    console.log('[Resume] Transferring tracked addresses:', tracked.length);
    for (const index of tracked) addTrackedAddress(newId, index);

    const series = get(chartData)[sessionChartId(oldId)];
    if (series) {
      console.log('[Resume] Transferring chart config with', series.length, 'series');
      chartData.update((map) => {
        const { [sessionChartId(oldId)]: _, ...rest } = map;
        return { ...rest, [sessionChartId(newId)]: movedSeries(series, newId) };
      });
    } else {
      console.log('[Resume] No chart config to transfer');
    }
    // An open pop-out of the chart goes on with the new session.
    moveChartWindow(sessionChartId(oldId), sessionChartId(newId));

    console.log('[Resume] Switching to new session:', newId);
    currentMonitoringSessionId.set(newId);
    console.log('[Resume] Cleaning up old session:', oldId);
    await removeMonitoringSession(oldId);
    console.log('[Resume] ✓ Monitoring resumed successfully', { oldSessionId: oldId, newSessionId: newId });
  } catch (error) {
    // A step that failed once the resume was no longer wanted tells the user nothing.
    if (error instanceof Abandoned || (await abandoned())) return;
    console.error('[Resume] ✗ Failed to resume monitoring:', error);
    console.error('[Resume] Error details:', { message: error?.message, stack: error?.stack });
    window.alert('Failed to resume monitoring: ' + (error?.message ?? String(error)));
  } finally {
    resumes.update((list) => list.filter((r) => r !== resume));
    console.log('[Resume] Resume process completed, resuming =', false);
  }
}
