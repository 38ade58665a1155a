// What a chart draws for its series: colours, labels, the y of a chart
// point, and the per-series cache of drawn points.

export const SERIES_PALETTE = [
  '#3B82F6', '#EF4444', '#10B981', '#F59E0B', '#8B5CF6', '#EC4899',
  '#06B6D4', '#84CC16', '#F97316', '#6366F1', '#14B8A6', '#F43F5E',
];

/** Cache key of a series; a series without an id is keyed by its position. */
export const seriesKey = (series, position) => series.id || `series_${position}`;

export const seriesLabel = (series, position) => series.label || `Series ${position + 1}`;

/**
 * A series' own colour, or the palette colour of its position: the series
 * panel shows the same, whichever other series are hidden.
 */
export const seriesColor = (series, position) =>
  series.color || SERIES_PALETTE[position % SERIES_PALETTE.length];

const LEADING_DECIMAL = /^\s*[-+]?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?/;
// The register value formatter writes "0x" and four hexadecimal digits per
// register, and sixteen binary digits per register.
const HEX_TEXT = /^\s*0x([0-9a-f]{1,8})\s*$/i;
const BINARY_TEXT = /^\s*([01]{16})\s*$/;

function leadingNumber(text) {
  const match = LEADING_DECIMAL.exec(text);
  return match ? Number(match[0]) : NaN;
}

/**
 * The y of a chart point. Hexadecimal and binary texts are read in their
 * own base, so such registers are drawn at their numeric value. Otherwise
 * the decimal number the text begins with (a unit may follow); when that
 * is missing or zero, the number `value` holds or begins with; else 0.
 */
export function pointY(point) {
  const text = typeof point.formatted_value === 'string' ? point.formatted_value : '';
  const hex = HEX_TEXT.exec(text);
  if (hex) return parseInt(hex[1], 16);
  const binary = BINARY_TEXT.exec(text);
  if (binary) return parseInt(binary[1], 2);
  const fromText = leadingNumber(text);
  if (Number.isFinite(fromText) && fromText !== 0) return fromText;
  const value = typeof point.value === 'number' ? point.value : leadingNumber(String(point.value ?? ''));
  return Number.isFinite(value) ? value : 0;
}

/**
 * Drawn points of one series, oldest first, as the chart library takes
 * them ({x: time in ms, y, address}). Each series remembers which points it
 * has drawn, so a point is taken whenever it shows up in the series' list,
 * also late or while other series were being drawn, and never twice.
 */
export function createSeriesCache() {
  return { points: [], drawn: new Set(), source: null };
}

// A job id's points share one register address, so the time alone tells
// them apart (numbers hash fast); a point of another address keeps both.
const pointKey = (cache, time, address) => {
  if (cache.address === undefined) cache.address = address;
  return address === cache.address ? time : `${time}:${address}`;
};

/**
 * Where the points of `list` begin that the cache has not looked at. A new
 * list is mostly the one looked at last (`source`) with points appended and
 * the oldest dropped (lists are never changed in place): its first point
 * then is a point of `source`, and the last point of `source` lies as far
 * from it as in `source`; only what follows that one is new. Any other
 * list is looked at whole.
 */
function unseenFrom(list, source) {
  if (!Array.isArray(source) || source.length === 0) return 0;
  const at = list.lastIndexOf(source[source.length - 1]);
  return at >= 0 && list[0] === source[source.length - 1 - at] ? at + 1 : 0;
}

/**
 * Takes the new points of `list` (the job id's list in the register data)
 * into the cache, then drops points not later than `cutoff` and keeps the
 * newest `maxPoints`. Returns whether the drawn points changed; the cache
 * then holds a new `points` array.
 */
export function updateSeriesCache(cache, list, cutoff, maxPoints) {
  let points = cache.points;
  let added = false;
  let sorted = true;
  if (Array.isArray(list) && list !== cache.source) {
    // A full cache has no room for points older than its oldest one.
    const floor = points.length >= maxPoints && points.length > 0 ? points[0].x : -Infinity;
    for (let i = unseenFrom(list, cache.source); i < list.length; i++) {
      const point = list[i];
      const time = Number(point?.timestamp);
      if (!(time > cutoff) || time <= floor) continue;
      const key = pointKey(cache, time, point.address);
      if (cache.drawn.has(key)) continue;
      if (!added) points = points.slice();
      added = true;
      cache.drawn.add(key);
      if (points.length > 0 && time < points[points.length - 1].x) sorted = false;
      points.push({ x: time, y: pointY(point), address: point.address });
    }
    cache.source = list;
  }
  if (!sorted) points.sort((a, b) => a.x - b.x);

  let first = 0;
  while (first < points.length && points[first].x <= cutoff) first++;
  first = Math.max(first, points.length - maxPoints);
  if (first > 0) {
    for (let i = 0; i < first; i++) cache.drawn.delete(pointKey(cache, points[i].x, points[i].address));
    points = points.slice(first);
  }
  const changed = points !== cache.points;
  cache.points = points;
  return changed;
}
