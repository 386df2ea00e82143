// @vitest-environment node
// How the page's modules lean on one another: no module reaches itself through its imports (type
// imports included, they tie the modules' types together all the same), and the store, which the
// page root and its tests drive without a browser, draws no component of its own.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = resolve(__dirname, '../../src');

function modulesUnder(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return modulesUnder(path);
    return /\.tsx?$/.test(name) && !name.endsWith('.d.ts') ? [path] : [];
  });
}

/** The page's own modules a module imports, by file. */
function importsOf(file: string, known: Set<string>): string[] {
  const source = readFileSync(file, 'utf8');
  const found: string[] = [];
  for (const [, spec] of source.matchAll(/^\s*(?:import|export)\s[^'"]*?from\s+'(\.[^']+)'/gm)) {
    const base = resolve(dirname(file), spec);
    const target = [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts')].find((p) => known.has(p));
    if (target) found.push(target);
  }
  return found;
}

const files = modulesUnder(SRC);
const known = new Set(files);
const graph = new Map(files.map((f) => [f, importsOf(f, known)]));
const name = (file: string) => relative(SRC, file);

/** Every circle of imports, each written from its first module round to it again. */
function circles(): string[] {
  const found: string[] = [];
  const done = new Set<string>();
  const path: string[] = [];
  const visit = (file: string) => {
    const at = path.indexOf(file);
    if (at >= 0) {
      found.push([...path.slice(at), file].map(name).join(' → '));
      return;
    }
    if (done.has(file)) return;
    path.push(file);
    for (const next of graph.get(file) ?? []) visit(next);
    path.pop();
    done.add(file);
  };
  for (const file of files) visit(file);
  return found;
}

describe("the page's modules", () => {
  it('are read with their imports', () => {
    expect(graph.get(join(SRC, 'LauncherApp.tsx'))?.map(name)).toContain('store.tsx');
  });

  it('import one another in no circle', () => {
    expect(circles()).toEqual([]);
  });

  it('leave drawing to components: the store imports none', () => {
    const store = join(SRC, 'store.tsx');
    const drawn = (graph.get(store) ?? []).filter((f) => f.endsWith('.tsx')).map(name);
    expect(drawn).toEqual([]);
  });
});
