// Resuming a paused session: the back end starts it again under a new id,
// and its labels, register formats and scaling, charted registers, chart
// series and logger move along; the old id keeps nothing.
import { get, writable } from 'svelte/store';
import {
  addMonitoringSession,
  addTrackedAddress,
  chartData,
  currentMonitoringSessionId,
  removeMonitoringSession,
  sessionAddressLabels,
  sessionTrackedAddresses,
  setAddressLabel,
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
import { moveChartWindow } from '../../lib/chartWindows.js';

/** Ids of the paused sessions whose resume runs: one resume per session, from any view. */
export const resumingSessions = writable(new Set());

const setResuming = (id, on) =>
  resumingSessions.update((set) => {
    const next = new Set(set);
    if (on) next.add(id);
    else next.delete(id);
    return next;
  });

// A session deleted while its resume runs stays deleted: the resume ends
// there, and the new session goes too.
class Abandoned extends Error {}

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
  setResuming(oldId, true);
  console.log('[Resume] Starting resume process for session:', oldId);
  let newId = null;
  // Each step after a wait first makes sure neither session was deleted meanwhile.
  const stillWanted = async () => {
    if (!isSessionGone(oldId) && !isSessionGone(newId)) return;
    console.log('[Resume] Session deleted while resuming, resume abandoned:', oldId);
    // What was moved over after the new session went is dropped as well.
    if (!isSessionGone(newId)) await removeMonitoringSession(newId);
    else await forgetSession(newId);
    throw new Abandoned();
  };
  try {
    const request = resumeRequest(old);
    console.log('[Resume] Starting new monitoring session with config:', request);
    const fresh = await startMonitoringSession(request);
    if (isSessionGone(oldId)) {
      console.log('[Resume] Session deleted while resuming, resume abandoned:', oldId);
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
    await restoreRegisterConfigs(newId, configs);
    await stillWanted();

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

    const loggerId = get(loggerAssignments).get(oldId);
    if (loggerId) {
      console.log('[Resume] Transferring logger assignment:', loggerId);
      await assignSessionToLogger(newId, loggerId);
      await stillWanted();
    }

    console.log('[Resume] Switching to new session:', newId);
    currentMonitoringSessionId.set(newId);
    console.log('[Resume] Cleaning up old session:', oldId);
    await removeMonitoringSession(oldId);
    console.log('[Resume] ✓ Monitoring resumed successfully', { oldSessionId: oldId, newSessionId: newId });
  } catch (error) {
    if (error instanceof Abandoned) return;
    console.error('[Resume] ✗ Failed to resume monitoring:', error);
    console.error('[Resume] Error details:', { message: error?.message, stack: error?.stack });
    window.alert('Failed to resume monitoring: ' + (error?.message ?? String(error)));
  } finally {
    setResuming(oldId, false);
    console.log('[Resume] Resume process completed, resuming =', false);
  }
}
