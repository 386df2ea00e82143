// The launcher's version, given by the build from the project's version (CMakeLists.txt).
declare const __LAUNCHER_VERSION__: string;

export const LAUNCHER_VERSION: string = __LAUNCHER_VERSION__;

// A version as the launcher's update check reads it: exactly three "."-separated numbers, each
// an optional "+" and ASCII digits; null for any other text.
function versionParts(text: string): bigint[] | null {
  const parts = text.split('.');
  if (parts.length !== 3 || !parts.every((p) => /^\+?[0-9]+$/.test(p))) return null;
  const numbers = parts.map((p) => BigInt(p.replace('+', '')));
  return numbers.every((n) => n < 2n ** 64n) ? numbers : null;
}

/** Whether a published version is no newer than the one running; null when either cannot be read. */
export function isUpToDate(published: string, running: string = LAUNCHER_VERSION): boolean | null {
  const a = versionParts(published);
  const b = versionParts(running);
  if (!a || !b) return null;
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] < b[i];
  return true;
}
