// The register table's rules: format menu entries, value texts, chart
// points and their history, and the change highlight.
import { dataFormatOptions } from '../../lib/dataFormats.js';

const NON_NUMERIC_FORMATS = new Set(['Hex', 'Binary', 'Ascii']);

export const formatRegisters = (format) => dataFormatOptions.find((o) => o.value === format)?.registers ?? 1;

/**
 * The format menu of the register at `index` of a block of `count`: each
 * entry's text and whether it can be chosen.
 */
export function formatMenu(index, count, scalingEnabled) {
  const remaining = count - index;
  return dataFormatOptions.map((option) => {
    let text = option.label;
    if (option.registers > 1) text += ` (${option.registers})`;
    let disabled = false;
    if (option.registers > remaining) {
      text += ' ⚠';
      disabled = true;
    } else if (scalingEnabled && NON_NUMERIC_FORMATS.has(option.value)) {
      text += ' (incompatible)';
      disabled = true;
    }
    return { value: option.value, text, disabled };
  });
}

/** The warning of a chosen format that needs more registers than the block has left, or null. */
export function formatShortfall(format, index, count) {
  const needed = formatRegisters(format);
  const remaining = count - index;
  return needed > remaining ? `Warning: ${format} needs ${needed} registers but only ${remaining} available` : null;
}

export const hasValue = (value) => value !== undefined && value !== null && value !== '-';

/** The `registers` words a format reads from `values[index]` on, or null when the block lacks one. */
export function wordsAt(values, index, registers) {
  const words = values.slice(index, index + registers);
  return words.length === registers && words.every(hasValue) ? words : null;
}

/** Text of the Formatted cell: the processed text when there is a format and a processed value. */
export function formattedText(raw, processed, hasFormat) {
  if (!hasValue(raw)) return '-';
  if (hasFormat && processed) {
    return processed.scaled_display || processed.register_value?.formatted_value || String(raw);
  }
  return String(raw);
}

/** The decimal number a text begins with, or null. */
export function leadingNumber(text) {
  const match = /^\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?/.exec(String(text));
  return match ? Number(match[0]) : null;
}

/** The value and text a chart point takes for a raw value and its processed record. */
export function chartValue(raw, processed) {
  if (processed) {
    if (processed.scaled_value !== null && processed.scaled_value !== undefined) {
      return { value: processed.scaled_value, text: processed.scaled_display ?? String(processed.scaled_value) };
    }
    const text = processed.register_value?.formatted_value;
    if (text) return { value: leadingNumber(text) ?? raw, text };
  }
  return { value: raw, text: String(raw) };
}

export const CHART_POINT_LIMIT = 1000;
export const CHART_POINT_AGE_MS = 300000;

/**
 * A job's point list with one more point: unchanged (the same list) when a
 * point of that time is already there, else cut to the newest points of the
 * last five minutes.
 */
export function withChartPoint(list, point) {
  // One pass without callbacks: a charted register gets a point per poll,
  // and its list holds up to 1000.
  const time = point.timestamp;
  const oldest = time - CHART_POINT_AGE_MS;
  const kept = [];
  for (const p of list) {
    if (p.timestamp === time) return list;
    if (p.timestamp > oldest) kept.push(p);
  }
  kept.push(point);
  if (kept.length > CHART_POINT_LIMIT) kept.splice(0, kept.length - CHART_POINT_LIMIT);
  return kept;
}

/**
 * The register at `address` in a traffic-log response: its position in the
 * block that response read (a block read before the session's block moved
 * holds its registers at other positions), or null when that block left it out.
 */
export function responseIndex(sessionData, address) {
  const index = address - sessionData.start_address;
  return Number.isInteger(index) && index >= 0 && index < (sessionData.values?.length ?? 0) ? index : null;
}

/**
 * A register's earlier readings from the responses of a traffic log, oldest
 * first: {timestamp, raw, words}, where `words` are the `registers` values
 * its format reads from the register on. Responses whose block lacks one
 * are left out.
 */
export function historyReadings(logs, address, registers = 1) {
  const readings = [];
  for (const entry of logs) {
    const data = entry.direction === 'Rx' ? entry.session_data : null;
    const index = data ? responseIndex(data, address) : null;
    if (index === null) continue;
    const raw = data.values[index];
    if (raw === undefined || raw === null) continue;
    const words = wordsAt(data.values, index, registers);
    if (!words) continue;
    readings.push({ timestamp: entry.timestamp, raw, words });
  }
  return readings;
}

/** A chart point of a register: its chart value and text at a time. */
export const chartPoint = (address, { value, text }, timestamp) => ({ address, value, formatted_value: text, timestamp });

/** Points of a register's earlier values, from the responses of a traffic log, as read. */
export const historyPoints = (logs, address) =>
  historyReadings(logs, address).map((r) => chartPoint(address, chartValue(r.raw, null), r.timestamp));

/**
 * Chart points of earlier readings, processed as live values are:
 * `process(words)` answers the register's processed record. Readings with
 * the same words are processed once.
 */
export async function processedHistory(readings, address, process) {
  const answers = new Map();
  for (const { words } of readings) {
    const key = words.join(',');
    if (!answers.has(key)) answers.set(key, process(words));
  }
  const settled = new Map();
  await Promise.all([...answers].map(async ([key, answer]) => settled.set(key, await answer)));
  return readings.map((r) => chartPoint(address, chartValue(r.raw, settled.get(r.words.join(','))), r.timestamp));
}

/** History in front of the held points, one per time (a held point wins), oldest first. */
export function mergeHistory(history, held) {
  const byTime = new Map();
  for (const p of history) byTime.set(p.timestamp, p);
  for (const p of held) byTime.set(p.timestamp, p);
  return [...byTime.values()].sort((a, b) => a.timestamp - b.timestamp);
}

export const HIGHLIGHT_MS = 3000;

/**
 * Change highlights: each changed key stays highlighted until HIGHLIGHT_MS
 * after its last change. `onChange` receives the highlighted set whenever
 * keys join or leave it. One timer serves every key: registers that change
 * on every poll would otherwise restart a timer each, every poll.
 */
export function createHighlighter(onChange) {
  const until = new Map(); // key -> time its highlight ends
  let timer = null;
  const emit = () => onChange(new Set(until.keys()));
  function sweep() {
    timer = null;
    const now = Date.now();
    let next = Infinity;
    let dropped = false;
    for (const [key, end] of until) {
      if (end <= now) {
        until.delete(key);
        dropped = true;
      } else next = Math.min(next, end);
    }
    if (next < Infinity) timer = setTimeout(sweep, next - now);
    if (dropped) emit();
  }
  return {
    mark(keys) {
      if (!keys.length) return;
      const end = Date.now() + HIGHLIGHT_MS;
      let joined = false;
      for (const key of keys) {
        if (!until.has(key)) joined = true;
        until.set(key, end);
      }
      if (timer === null) timer = setTimeout(sweep, HIGHLIGHT_MS);
      if (joined) emit();
    },
    stop() {
      clearTimeout(timer);
      timer = null;
      until.clear();
    },
  };
}

/**
 * Addresses of the registers of `record` whose value differs from the one
 * the last look saw (`seen`: {start_address, values}; none on the first
 * look). Each register is compared with its own earlier value, also when
 * the block moved in between; a register not seen with a value before has
 * not changed.
 */
export function changedAddresses(seen, record) {
  if (!seen) return [];
  const changed = [];
  record.values.forEach((value, index) => {
    const address = record.start_address + index;
    const before = seen.values[address - seen.start_address];
    if (hasValue(before) && before !== value) changed.push(address);
  });
  return changed;
}
