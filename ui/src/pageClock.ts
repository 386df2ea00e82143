// Where the page's own timers come from: its notices, its polling, the wait for the saved
// settings and the automatic update check. The window's timers, unless a page test has put a
// clock of its own in place before the page's script ran (`window.__ovTestHooks.clock`), to let
// time pass at its word rather than the machine's. The launcher never sets that hook.

export interface PageClock {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

// Looked up at each call, so that a fake of the window's timers put in place later is used too.
const clock = (): PageClock =>
  (typeof window === 'undefined' ? undefined : (window as { __ovTestHooks?: { clock?: PageClock } }).__ovTestHooks?.clock) ??
  (globalThis as unknown as PageClock);

export const later = (fn: () => void, ms: number): unknown => clock().setTimeout(fn, ms);
export const cancelLater = (handle: unknown): void => clock().clearTimeout(handle);
export const every = (fn: () => void, ms: number): unknown => clock().setInterval(fn, ms);
export const cancelEvery = (handle: unknown): void => clock().clearInterval(handle);
