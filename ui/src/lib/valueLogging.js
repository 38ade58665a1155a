// Turning one update's values into log requests for the logging service,
// formatted and scaled by the back end's per-register settings.
import { dataFormatOptions } from './dataFormats.js';

const registersOf = (format) => dataFormatOptions.find((f) => f.value === format)?.registers ?? 1;
const isMissing = (value) => value === undefined || value === null || value === '-';

/** Units of a scaled display ("12.5 kW" gives "kW"); null when it is a number alone. */
export function unitsOf(scaledDisplay) {
  if (typeof scaledDisplay !== 'string') return null;
  const space = scaledDisplay.indexOf(' ');
  if (space < 0) return null;
  return scaledDisplay.slice(space + 1).trim() || null;
}

/** Log timestamp of an arrival time in ms since the epoch. */
export const logTimestamp = (ms) => ({
  secs_since_epoch: Math.floor(ms / 1000),
  nanos_since_epoch: (ms % 1000) * 1000000,
});

/**
 * Yields the log requests of one update, one value after the other, asking
 * `backend.processingConfig(address)` and `backend.process(address, raw)` as it
 * goes. The other registers of a multi-register value are not logged alone.
 */
export async function* logRequestsFor(session, values, time, labels, backend) {
  const covered = new Set();
  for (let i = 0; i < values.length; i++) {
    if (isMissing(values[i])) continue;
    const address = session.start_address + i;
    if (covered.has(address)) continue;

    let formatted = String(values[i]);
    let format = 'UInt16';
    let scaledValue = null;
    let units = null;
    let backendLabel = null;

    const settings = await backend.processingConfig(address);
    if (settings) {
      format = settings.format || 'UInt16';
      if (settings.label) backendLabel = settings.label;
    }
    const registers = registersOf(format);
    const raw = values.slice(i, i + registers);
    if (registers > 1 && (raw.length < registers || raw.some(isMissing))) continue;

    try {
      const processed = await backend.process(address, raw);
      if (processed?.register_value) {
        formatted = processed.register_value.formatted_value || String(values[i]);
        format = processed.register_value.format || format;
      }
      if (processed?.scaled_value !== undefined && processed?.scaled_value !== null) {
        scaledValue = processed.scaled_value;
      }
      if (processed?.scaled_display !== undefined && processed?.scaled_display !== null) {
        units = unitsOf(processed.scaled_display);
      }
      for (let k = 1; k < registers; k++) covered.add(address + k);
    } catch {
      // Logged with what is known so far.
    }

    yield {
      job_id: session.session_id,
      connection_id: `${session.ip}:${session.port}`,
      device_id: session.device_id,
      register_type: session.reg_type,
      register_value: {
        address,
        raw_value: values[i],
        formatted_value: formatted,
        format,
        timestamp: logTimestamp(time),
        quality: 'Good',
      },
      scaling_applied: scaledValue !== null,
      scaled_value: scaledValue,
      units,
      label: labels[i] ?? backendLabel ?? null,
    };
  }
}
