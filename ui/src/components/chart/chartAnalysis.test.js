import { describe, expect, test } from 'vitest';
import { chartCsv, csvField, seriesStatistics } from './chartAnalysis.js';

const T0 = Date.UTC(2026, 0, 2, 3, 4, 5, 6);
const series = (label, ys, start = T0) => ({ label, borderColor: '#3B82F6', data: ys.map((y, i) => ({ x: start + i * 1000, y })) });

describe('seriesStatistics', () => {
  test('population statistics per series', () => {
    const [stat] = seriesStatistics([series('A', [2, 4, 4, 4, 5, 5, 7, 9])]);
    expect(stat).toMatchObject({ label: 'A', min: 2, max: 9, sum: 40, count: 8, average: 5, standardDeviation: 2, range: 7 });
  });

  test('series sharing a label stay apart; series without numbers are left out', () => {
    const stats = seriesStatistics([series('Temp', [1, 3]), series('Empty', []), series('Temp', [10])]);
    expect(stats.map((s) => [s.index, s.label, s.average])).toEqual([[0, 'Temp', 2], [2, 'Temp', 10]]);
  });

  test('no series, no statistics', () => expect(seriesStatistics([])).toEqual([]));
});

describe('csvField', () => {
  test.each([
    ['Flow', 'Flow'],
    ['Flow, north', '"Flow, north"'],
    ['The "big" pump', '"The ""big"" pump"'],
    ['two\nlines', '"two\nlines"'],
    ['', ''],
  ])('%j → %j', (text, field) => expect(csvField(text)).toBe(field));
});

describe('chartCsv', () => {
  test('a row per distinct time, gaps left empty, then the summary', () => {
    const csv = chartCsv([series('Pressure, bar', [1.5, 2.5]), series('Temp', [20], T0 + 1000)]);
    expect(csv).toBe(
      'Timestamp,"Pressure, bar",Temp\n' +
        '2026-01-02T03:04:05.006Z,1.5,\n' +
        '2026-01-02T03:04:06.006Z,2.5,20\n' +
        '\n' +
        '--- Statistical Summary ---\n' +
        'Series,Min,Max,Average,Count\n' +
        '"Pressure, bar",1.500,2.500,2.000,2\n' +
        'Temp,20.000,20.000,20.000,1\n',
    );
  });

  test('y values are written in their shortest form', () => {
    const csv = chartCsv([series('A', [0.1 + 0.2, -0, 1e21])]);
    expect(csv.split('\n').slice(1, 4).map((l) => l.split(',')[1])).toEqual(['0.30000000000000004', '0', '1e+21']);
  });
});
