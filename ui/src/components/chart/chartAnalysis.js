// Statistics and the CSV export of a chart's drawn series. A series here is
// a drawn dataset: {label, borderColor, data: [{x: time in ms, y}]}, in drawing order.

/**
 * Statistics per series with at least one numeric y, in series order; two
 * series with the same label stay two entries.
 */
export function seriesStatistics(series) {
  const result = [];
  series.forEach((one, index) => {
    const ys = one.data.map((p) => p.y).filter((y) => typeof y === 'number' && !Number.isNaN(y));
    if (ys.length === 0) return;
    let min = Infinity;
    let max = -Infinity;
    let sum = 0;
    for (const y of ys) {
      if (y < min) min = y;
      if (y > max) max = y;
      sum += y;
    }
    const count = ys.length;
    const average = sum / count;
    const variance = ys.reduce((acc, y) => acc + (y - average) ** 2, 0) / count;
    result.push({
      index,
      label: one.label,
      color: one.borderColor,
      min,
      max,
      average,
      count,
      sum,
      standardDeviation: Math.sqrt(variance),
      range: max - min,
    });
  });
  return result;
}

/** One CSV field: quoted, with quotes doubled, when it holds a comma, quote or line break. */
export function csvField(text) {
  const s = String(text);
  return /[",\r\n]/.test(s) ? `"${s.replaceAll('"', '""')}"` : s;
}

/**
 * The CSV text of the export: a column per series, a row per distinct point
 * time (ISO 8601, UTC) holding each series' y at exactly that time, then the
 * statistical summary. Lines end in a line feed.
 */
export function chartCsv(series) {
  const lines = [['Timestamp', ...series.map((s) => csvField(s.label))].join(',')];
  const byTime = series.map((s) => new Map(s.data.map((p) => [p.x, p.y])));
  const times = [...new Set(series.flatMap((s) => s.data.map((p) => p.x)))].sort((a, b) => a - b);
  for (const time of times) {
    const cells = byTime.map((ys) => (ys.has(time) ? String(ys.get(time)) : ''));
    lines.push([new Date(time).toISOString(), ...cells].join(','));
  }
  lines.push('', '--- Statistical Summary ---', 'Series,Min,Max,Average,Count');
  for (const s of seriesStatistics(series)) {
    lines.push([csvField(s.label), s.min.toFixed(3), s.max.toFixed(3), s.average.toFixed(3), s.count].join(','));
  }
  return lines.join('\n') + '\n';
}
