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

// The files of `src/` each file imports, as paths below `src/`.
const importsOf = (file) =>
  [...readFileSync(file, 'utf8').matchAll(/(?:import|export)\s[^;]*?from\s+['"](\.[^'"]+)['"]/g)].map(([, spec]) =>
    relative(SRC, resolve(dirname(file), spec)));

describe('layers', () => {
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
