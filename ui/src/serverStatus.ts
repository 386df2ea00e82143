// What the page can say of the servers and services: nothing before the host has answered a
// check, and after one what it found. The engine reports a server it could not learn about (its
// status document did not come) as "unknown": to the player that server cannot be reached.

import { isRecord } from './format';
import type { Servers } from './types';

/** The servers before the host has answered a check: not offline, only not known yet. */
export const UNCHECKED_SERVERS: Servers = Object.freeze({
  vanilla: Object.freeze({ status: 'unknown', latency: null }),
  modded: Object.freeze({ status: 'unknown', latency: null }),
});

export const serversUnchecked = (servers: unknown): boolean => servers === UNCHECKED_SERVERS;

/**
 * The status of one entry ("vanilla", "modded", "api", …): "unchecked" before any check, else
 * the status the check gave, where an entry it could not tell about reads "unreachable".
 */
export function checkedStatus(servers: unknown, key: string): string {
  if (serversUnchecked(servers)) return 'unchecked';
  const entry = isRecord(servers) ? servers[key] : undefined;
  const status = isRecord(entry) ? entry.status : undefined;
  return typeof status === 'string' && status !== '' && status !== 'unknown' ? status : 'unreachable';
}
