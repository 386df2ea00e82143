// The C++ sources of the launcher and its engine, read by the page's source tests under Node.
import { readdirSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';

export const REPO = resolve(__dirname, '../../..');

/** The C++ files under a folder, by path from the repository's root. */
export function sourcesUnder(folder: string): string[] {
  return readdirSync(join(REPO, folder)).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(join(REPO, path)).isDirectory()) return sourcesUnder(path);
    return /\.(cpp|h)$/.test(name) ? [path] : [];
  });
}
