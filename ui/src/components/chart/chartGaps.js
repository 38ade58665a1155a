// Where a chart line breaks: a stretch without points that is longer than
// three poll intervals and lasts at least 5 s is a gap (the session was not
// shown, the device did not answer), not a straight line.

const GAP_POLLS = 3;
const MIN_GAP_MS = 5000;

/**
 * The longest stretch between two points still drawn as a line, as the
 * chart library's `spanGaps` takes it (longer ones break the line). Point
 * times are whole milliseconds, so "at least 5 s" is "longer than 4999 ms".
 */
export const lineSpanMs = (pollMs) => Math.max(GAP_POLLS * pollMs, MIN_GAP_MS - 1);

/**
 * The poll interval a list of drawn points ({x: time}, oldest first) shows:
 * the median distance of neighbouring points; 0 with fewer than two. Used
 * where the session itself is not known (a pop-out window).
 */
export function typicalSpacing(points) {
  if (points.length < 2) return 0;
  const steps = [];
  for (let i = 1; i < points.length; i++) steps.push(points[i].x - points[i - 1].x);
  steps.sort((a, b) => a - b);
  return steps[Math.floor(steps.length / 2)];
}

/** Session id of a job id: the job id without its last "_" and what follows. */
export const jobSessionId = (jobId) => String(jobId).slice(0, Math.max(0, String(jobId).lastIndexOf('_')));

/**
 * The poll interval of a series: its session's `interval_ms` when the
 * session is known here, else what its drawn points show.
 */
export function seriesPollMs(jobId, sessions, points) {
  const session = sessions.find((s) => s.session_id === jobSessionId(jobId));
  return session?.interval_ms > 0 ? session.interval_ms : typicalSpacing(points);
}
