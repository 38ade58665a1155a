// A session's block given a new start address or count: what the front end
// keeps by position in the block (labels, charted registers, last values)
// moves with its register. Labels are kept also for registers the new block
// leaves out, as the back end keeps their formats, and are theirs again when
// the block holds them once more; the rest falls away with its register.

/**
 * The position of the register at `index` of block `from`, counted from the
 * start of block `to` ({ start_address, count }); it may lie outside `to`.
 */
export const shiftedIndex = (from, to, index) => Number(index) + from.start_address - to.start_address;

/** The new position of the register at `index` of block `from` within block `to`, or null when `to` leaves it out. */
export function movedIndex(from, to, index) {
  const moved = shiftedIndex(from, to, index);
  return Number.isInteger(moved) && moved >= 0 && moved < to.count ? moved : null;
}

/**
 * Position -> label, keyed by each labelled register's position counted from
 * the new block's start: a register the new block leaves out keeps its label
 * under a position outside the block.
 */
export function movedLabels(labels, from, to) {
  const moved = {};
  for (const [index, label] of Object.entries(labels ?? {})) moved[shiftedIndex(from, to, index)] = label;
  return moved;
}

/** The set of charted positions in the new block. */
export function movedIndexes(indexes, from, to) {
  const moved = new Set();
  for (const index of indexes ?? []) {
    const at = movedIndex(from, to, index);
    if (at !== null) moved.add(at);
  }
  return moved;
}

/** The last values under their registers' new positions; registers not read yet hold none. */
export function movedValues(values, from, to) {
  if (!Array.isArray(values)) return values;
  const moved = [];
  values.forEach((value, index) => {
    const at = movedIndex(from, to, index);
    if (at !== null) moved[at] = value;
  });
  return moved;
}

/** Whether a register address lies within a block. */
export const inBlock = (block, address) =>
  address >= block.start_address && address < block.start_address + block.count;

/** Whether two blocks start at the same address and hold as many registers. */
export const sameBlock = (a, b) => a.start_address === b.start_address && a.count === b.count;
