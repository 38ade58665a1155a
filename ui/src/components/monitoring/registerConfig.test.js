import { describe, expect, test } from 'vitest';
import {
  PRESET_UNITS,
  chosenUnits,
  fieldsWhenScalingOff,
  formatDisplayName,
  formulaText,
  initialUnitForm,
  isNumericFormat,
  scalingToSave,
  scalingWarning,
} from './registerConfig.js';

describe('register configuration rules', () => {
  test('the 28 preset units are the texts before the first blank', () => {
    expect(PRESET_UNITS).toHaveLength(28);
    expect(PRESET_UNITS).toEqual(expect.arrayContaining(['°C', 'kPa', 'bar', 'psi', 'rpm', '%', 'mL']));
    expect(PRESET_UNITS).not.toContain('');
  });

  test.each([
    ['', { unitMode: 'preset', presetUnit: '', customUnit: '' }],
    [undefined, { unitMode: 'preset', presetUnit: '', customUnit: '' }],
    ['kPa', { unitMode: 'preset', presetUnit: 'kPa', customUnit: '' }],
    // A custom unit also stays the preset choice: switching back to "Preset" keeps it.
    ['furlong/s', { unitMode: 'custom', presetUnit: 'furlong/s', customUnit: 'furlong/s' }],
  ])('unit %j opens as %j', (units, form) => {
    expect(initialUnitForm(units)).toEqual(form);
  });

  test('the units follow the mode', () => {
    const form = { unitMode: 'custom', presetUnit: 'V', customUnit: 'l/h' };
    expect(chosenUnits(form)).toBe('l/h');
    expect(chosenUnits({ ...form, unitMode: 'preset' })).toBe('V');
  });

  test.each([
    [2, 10, '°C', '(value × 2) + 10 °C'],
    [2, 10, '', '(value × 2) + 10'],
    [0.1, -40, 'V', '(value × 0.1) + -40 V'],
    ['', null, '', '(value × ) + '],
  ])('formula of %j, %j, %j', (factor, offset, units, text) => {
    expect(formulaText(factor, offset, units)).toBe(text);
  });

  test.each([
    ['UInt16', true, 'UInt16'],
    ['Float32', true, 'Float32'],
    ['Hex', false, 'Hexadecimal'],
    ['Binary', false, 'Binary'],
    ['Ascii', false, 'ASCII'],
  ])('%s numeric %s, shown as %s', (format, numeric, name) => {
    expect(isNumericFormat(format)).toBe(numeric);
    expect(formatDisplayName(format)).toBe(name);
  });

  test('warnings of formats that cannot be scaled', () => {
    expect(scalingWarning('Int16')).toEqual([]);
    expect(scalingWarning('Hex')).toEqual([
      '⚠ Scaling is not supported for Hexadecimal format.',
      'Hexadecimal format displays values in a non-numeric representation.',
      'Use a numeric format (UInt16, Int16, Float32, etc.) for scaling.',
    ]);
    expect(scalingWarning('Ascii')[1]).toBe('ASCII values cannot be scaled numerically.');
  });

  test.each([
    ['', '', { factor: 1, offset: 0 }],
    [0, 5, { factor: 1, offset: 5 }],
    [null, null, { factor: 1, offset: 0 }],
    [2.5, -1, { factor: 2.5, offset: -1 }],
  ])('switching scaling off with %j and %j', (factor, offset, fields) => {
    expect(fieldsWhenScalingOff(factor, offset)).toEqual(fields);
  });

  test('only numbers are sent; units are trimmed', () => {
    expect(scalingToSave({ enabled: true, factor: 2, offset: '10', units: ' °C ' })).toEqual({
      scaling: { enabled: true, scale_factor: 2, offset: 10, units: '°C' },
    });
    expect(scalingToSave({ enabled: true, factor: '', offset: 0, units: '' })).toEqual({
      error: 'Scale factor must be a number',
    });
    expect(scalingToSave({ enabled: false, factor: 1, offset: null, units: '' })).toEqual({
      error: 'Offset must be a number',
    });
  });
});
