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

/**
 * The rows to draw: those of [first, end) and the row `kept` (-1 for none)
 * wherever it lies, each with the height of the rows left out above it
 * (`gap`), and the height of those left out below the last (`below`).
 */
export function drawnRows(offsets, first, end, kept) {
  const indices = [];
  if (kept >= 0 && kept < first) indices.push(kept);
  for (let i = first; i < end; i++) indices.push(i);
  if (kept >= end && kept < offsets.length - 1) indices.push(kept);
  let next = 0;
  const rows = indices.map((index) => {
    const gap = offsets[index] - offsets[next];
    next = index + 1;
    return { index, gap };
  });
  return { rows, below: offsets[offsets.length - 1] - offsets[next] };
}

/** Where a view scrolled to `top` starts: the key of the row at its top, and how far into that row. */
export function viewAnchor(keys, offsets, top) {
  if (keys.length === 0) return null;
  const i = rowAt(offsets, top);
  return { key: keys[i], into: top - offsets[i] };
}

/**
 * The scroll offset that shows the anchor's row where it was. A row no
 * longer listed was dropped with every row above it: the view starts at
 * the top.
 */
export function anchoredTop(anchor, keys, offsets) {
  const i = anchor ? keys.indexOf(anchor.key) : -1;
  return i < 0 ? 0 : offsets[i] + anchor.into;
}
