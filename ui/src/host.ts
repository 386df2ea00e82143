// The page's one road to the launcher: commands and shell operations go through the
// `ovHost` message handler, events arrive through `window.__ombrevale.emit`.

interface MessageHandler {
  postMessage(text: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ovHost?: MessageHandler } };
    __ombrevale?: { emit(name: string, payload: string): void };
  }
}

export const OUTSIDE_APP_TEXT =
  'Chức năng này cần ứng dụng Windows / This function requires the Windows app.';

function handler(): MessageHandler | undefined {
  return typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.ovHost;
}

// Fixed once when the script starts, as every part of the page expects.
export const inApp: boolean = handler() !== undefined;

type Reply = { ok?: unknown; value?: unknown; error?: unknown };

async function post(message: object): Promise<unknown> {
  const h = handler();
  if (!h) throw new Error(OUTSIDE_APP_TEXT);
  const raw = await h.postMessage(JSON.stringify(message));
  let reply: Reply;
  try {
    reply = (typeof raw === 'string' ? JSON.parse(raw) : raw) as Reply;
  } catch {
    throw 'Invalid reply from the launcher';
  }
  if (reply && reply.ok === true) return reply.value ?? null;
  // A refusal rejects with the host's plain text, never with an object.
  throw typeof reply?.error === 'string' ? reply.error : 'Invalid reply from the launcher';
}

export function callHost<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  return post({ cmd, args }) as Promise<T>;
}

export function shellOp(op: string, args: object = {}): Promise<unknown> {
  return post({ op, args });
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();

function deliver(name: string, payloadText: string): void {
  const set = listeners.get(String(name));
  if (!set || set.size === 0) return;
  let payload: unknown;
  try {
    payload = JSON.parse(String(payloadText));
  } catch {
    return;
  }
  for (const fn of [...set]) {
    try {
      fn(payload);
    } catch (e) {
      console.error(e);
    }
  }
}

if (typeof window !== 'undefined') {
  window.__ombrevale = { emit: deliver };
}

// Registers a listener with the shell; resolves with the function that removes it again.
export async function listen(event: string, fn: Listener): Promise<() => void> {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(fn);
  let id: unknown = null;
  try {
    id = await shellOp('event:listen', { event });
  } catch (e) {
    set.delete(fn);
    throw e;
  }
  return () => {
    set!.delete(fn);
    shellOp('event:unlisten', { event, id }).catch(() => undefined);
  };
}

// 'shown': the page has drawn its first screen with the player's saved settings.
export type WindowOperation = 'minimize' | 'toggle_maximize' | 'close' | 'start_dragging' | 'shown';

export function windowOp(operation: WindowOperation): Promise<unknown> {
  return shellOp(`window:${operation}`, {});
}

// What the page root needs of the host; tests hand in their own.
export interface Host {
  inApp: boolean;
  call: typeof callHost;
  listen: typeof listen;
  windowOp: typeof windowOp;
}

export const realHost: Host = { inApp, call: callHost, listen, windowOp };
