// The value selector's rules: register addresses as shown, and a selection
// of at most 12 register indexes kept in the order they were chosen.
import { MAX_CHART_SERIES } from '../../stores/chartStore.js';
import { sessionDisplayAddress } from '../../lib/registers.js';


/** The address a register is shown with: type base + start + index + offset. */
export const displayAddress = sessionDisplayAddress;

export const isBlocked = (selection, index) => !selection.includes(index) && selection.length >= MAX_CHART_SERIES;

/** Toggles an index; a blocked index (selection full) is left out. */
export function toggleIndex(selection, index) {
  if (selection.includes(index)) return selection.filter((i) => i !== index);
  return isBlocked(selection, index) ? selection : [...selection, index];
}

/**
 * Every register when the session has at most 12; otherwise the chosen ones
 * are kept and the lowest others fill the selection up to 12.
 */
export function selectAll(selection, count) {
  const result = [...selection];
  for (let index = 0; index < count && result.length < MAX_CHART_SERIES; index++) {
    if (!result.includes(index)) result.push(index);
  }
  return result;
}
