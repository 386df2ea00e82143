import { readFileSync } from 'node:fs';
import { defineConfig } from 'vitest/config';

// The launcher's one version is the C++ project's version; the page takes it from there.
function launcherVersion(): string {
  const cmake = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
  const found = /^project\(\s*\w+\s+VERSION\s+(\d+\.\d+\.\d+)[\s)]/m.exec(cmake);
  if (!found) throw new Error('CMakeLists.txt names no project version');
  return found[1];
}

export default defineConfig({
  define: { __LAUNCHER_VERSION__: JSON.stringify(launcherVersion()) },
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  // Pictures, fonts and licences are prepared by scripts/make-assets.mjs and copied as they are.
  publicDir: '.generated/public',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2020',
    // Terser packs the page's code and both languages' texts tighter than esbuild alone, within
    // the page's budget (tests/browser/run.mjs).
    minify: 'terser',
    terserOptions: { compress: { passes: 2 } },
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    // A test's bound only stops one that hangs: on a busy machine loading a file's modules alone
    // takes seconds, so the default of 5 s would fail tests that are merely slow.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    include: ['tests/unit/**/*.test.{ts,tsx}', 'tests/screens/**/*.test.{ts,tsx}', 'tests/source/**/*.test.ts'],
  },
});
