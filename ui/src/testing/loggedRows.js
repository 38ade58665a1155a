// The rows of a logged update (the argument of log_register_data_batch) as
// the single log requests of the same values, as the back end reads them.
export function requestsOf(update) {
  const { logger, rows, timestamp, quality, ...shared } = update;
  return rows.map(([address, raw, formatted = null, format = 'UInt16', scaled = null, units = null, label = null]) => ({
    ...shared,
    register_value: { address, raw_value: raw, formatted_value: formatted ?? String(raw), format, timestamp, quality },
    scaling_applied: scaled !== null,
    scaled_value: scaled,
    units,
    label,
  }));
}
