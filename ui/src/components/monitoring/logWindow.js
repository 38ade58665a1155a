// The rows of a long list that are drawn: those in view, and a few around
// them. Rows not yet drawn count with an estimated height until measured.

/** Top offset of each row and, last, the whole height: n + 1 numbers. */
export function rowOffsets(keys, heights, estimate) {
  const offsets = new Array(keys.length + 1);
  offsets[0] = 0;
  for (let i = 0; i < keys.length; i++) offsets[i + 1] = offsets[i] + (heights.get(keys[i]) ?? estimate);
  return offsets;
}

// The last row whose top is at or above `y`.
function rowAt(offsets, y) {
  let low = 0;
  let high = offsets.length - 2;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (offsets[mid] <= y) low = mid;
    else high = mid - 1;
  }
  return Math.max(0, low);
}

/** The rows [first, end) to draw for a view of `height` scrolled to `top`, with `extra` rows either side. */
export function rowsInView(offsets, top, height, extra) {
  const count = offsets.length - 1;
  if (count <= 0) return { first: 0, end: 0 };
  const first = Math.max(0, rowAt(offsets, top) - extra);
  const end = Math.min(count, rowAt(offsets, top + height) + 1 + extra);
  return { first, end };
}
