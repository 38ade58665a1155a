// Each layer of the front end imports only from the layers below it:
// lib/ (no store, no view), stores/ (no view), then the views.
import { describe, expect, test } from 'vitest';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = dirname(fileURLToPath(import.meta.url));

const sources = (dir) =>
  readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(js|svelte)$/.test(entry.name) && !entry.name.endsWith('.test.js') ? [path] : [];
  });

// The relative modules a source names: static imports and re-exports,
// side-effect imports and dynamic import().
const IMPORTS = [
  /(?:import|export)\s[^;]*?from\s+['"](\.[^'"]+)['"]/g,
  /import\s+['"](\.[^'"]+)['"]/g,
  /import\(\s*['"](\.[^'"]+)['"]\s*\)/g,
];
const specsIn = (text) => IMPORTS.flatMap((pattern) => [...text.matchAll(pattern)].map(([, spec]) => spec));

// The files of `src/` each file imports, as paths below `src/`.
const importsOf = (file) => specsIn(readFileSync(file, 'utf8')).map((spec) => relative(SRC, resolve(dirname(file), spec)));

describe('layers', () => {
  test.each([
    ["import { a } from '../stores/x.js';", '../stores/x.js'],
    ["export { a } from './y.js';", './y.js'],
    ["import '../stores/x.js';", '../stores/x.js'],
    ["const m = await import('../stores/x.js');", '../stores/x.js'],
    ["import { a } from 'svelte/store';", undefined],
  ])('the import finder reads %s', (line, spec) => {
    expect(specsIn(line)[0]).toBe(spec);
  });

  test.each([
    ['lib', ['stores/', 'components/']],
    ['stores', ['components/']],
  ])('%s/ imports nothing from the layers above it', (layer, above) => {
    const upward = sources(join(SRC, layer)).flatMap((file) =>
      importsOf(file)
        .filter((target) => above.some((dir) => target.startsWith(dir)))
        .map((target) => relative(SRC, file) + ' -> ' + target));
    expect(upward).toEqual([]);
  });
});
