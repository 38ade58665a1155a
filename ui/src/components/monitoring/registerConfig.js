// The register configuration dialog's rules: which formats can be scaled,
// the unit choice, the formula line and the checks before saving.
export const PRESET_UNIT_GROUPS = [
  { group: null, entries: ['None'] },
  { group: 'Temperature', entries: ['°C (Celsius)', '°F (Fahrenheit)', 'K (Kelvin)'] },
  {
    group: 'Electrical',
    entries: ['V (Volts)', 'mV (Millivolts)', 'A (Amperes)', 'mA (Milliamperes)', 'W (Watts)', 'kW (Kilowatts)'],
  },
  {
    group: 'Pressure',
    entries: ['bar', 'mbar (Millibar)', 'Pa (Pascal)', 'kPa (Kilopascal)', 'MPa (Megapascal)', 'psi'],
  },
  { group: 'Frequency', entries: ['Hz (Hertz)', 'kHz (Kilohertz)', 'MHz (Megahertz)', 'rpm'] },
  { group: 'Distance', entries: ['m (Meters)', 'cm (Centimeters)', 'mm (Millimeters)', 'km (Kilometers)'] },
  { group: 'Volume', entries: ['L (Liters)', 'mL (Milliliters)'] },
  { group: 'Mass', entries: ['kg (Kilograms)', 'g (Grams)'] },
  { group: 'Other', entries: ['% (Percent)'] },
].map(({ group, entries }) => ({
  group,
  // The saved value is the text before the first blank; "None" saves nothing.
  entries: entries.map((text) => ({ text, value: text === 'None' ? '' : text.split(' ')[0] })),
}));

export const PRESET_UNITS = PRESET_UNIT_GROUPS.flatMap((g) => g.entries.map((e) => e.value)).filter(Boolean);

const NON_NUMERIC = { Ascii: 'ASCII', Hex: 'Hexadecimal', Binary: 'Binary' };

export const isNumericFormat = (format) => !(format in NON_NUMERIC);
export const formatDisplayName = (format) => NON_NUMERIC[format] ?? format;

/** Lines of the warning shown for a format that cannot be scaled. */
export function scalingWarning(format) {
  if (isNumericFormat(format)) return [];
  const name = formatDisplayName(format);
  const lines = [`⚠ Scaling is not supported for ${name} format.`];
  if (format === 'Ascii') lines.push('ASCII values cannot be scaled numerically.');
  else lines.push(`${name} format displays values in a non-numeric representation.`);
  lines.push('Use a numeric format (UInt16, Int16, Float32, etc.) for scaling.');
  return lines;
}

/** Unit mode and fields the dialog opens with for a saved unit. */
export function initialUnitForm(units) {
  const text = units ?? '';
  if (text && !PRESET_UNITS.includes(text)) return { unitMode: 'custom', presetUnit: text, customUnit: text };
  return { unitMode: 'preset', presetUnit: text, customUnit: '' };
}

export const chosenUnits = ({ unitMode, presetUnit, customUnit }) => (unitMode === 'custom' ? customUnit : presetUnit);

// Number fields hand over numbers, or '' / null when emptied.
const fieldText = (value) => (value === null || value === undefined ? '' : String(value));

export function formulaText(factor, offset, units) {
  const text = `(value × ${fieldText(factor)}) + ${fieldText(offset)}`;
  return units ? `${text} ${units}` : text;
}

const isEmpty = (value) => value === null || value === undefined || value === '';

/** The fields after scaling was switched off: an empty or zero factor becomes 1, an empty offset 0. */
export function fieldsWhenScalingOff(factor, offset) {
  return {
    factor: isEmpty(factor) || Number(factor) === 0 ? 1 : factor,
    offset: isEmpty(offset) ? 0 : offset,
  };
}

const asNumber = (value) => (isEmpty(value) ? NaN : Number(value));

/** The scaling to send, or the problem that keeps anything from being sent. */
export function scalingToSave({ enabled, factor, offset, units }) {
  const scale_factor = asNumber(factor);
  const offsetValue = asNumber(offset);
  if (!Number.isFinite(scale_factor)) return { error: 'Scale factor must be a number' };
  if (!Number.isFinite(offsetValue)) return { error: 'Offset must be a number' };
  return { scaling: { enabled: Boolean(enabled), scale_factor, offset: offsetValue, units: (units ?? '').trim() } };
}
