// Records the page exchanges with the host, and the page's own defaults.

import type { ComponentChildren } from 'preact';

export interface Settings {
  language: string;
  theme: string;
  gamePath: string;
  mode: string;
  sound: boolean;
  hoverSound: boolean;
  volume: number;
  reducedEffects: boolean;
  discordUrl: string;
  ticketUrl: string;
  vanillaAddress: string;
  moddedAddress: string;
  updateUrl: string;
  newsUrl: string;
  manifestPath: string;
  steamLinked: boolean;
  steamId: string;
}

export const defaultSettings: Settings = {
  language: 'vi',
  theme: 'cyan',
  gamePath: '',
  mode: 'modded',
  sound: true,
  hoverSound: false,
  volume: 0.24,
  reducedEffects: false,
  discordUrl: '',
  ticketUrl: '',
  vanillaAddress: '',
  moddedAddress: '',
  updateUrl: '',
  newsUrl: '',
  manifestPath: '',
  steamLinked: false,
  steamId: '',
};

export interface ServerEntry {
  status: string;
  latency: number | null;
  [key: string]: unknown;
}

export interface Servers {
  vanilla: ServerEntry;
  modded: ServerEntry;
  [key: string]: unknown;
}

export const defaultServers = (): Servers => ({
  vanilla: { status: 'unknown', latency: null },
  modded: { status: 'unknown', latency: null },
});

/** The game facts before the host has told them: not "no game", only not known yet. */
export const UNCHECKED_GAME: HostRecord = Object.freeze({ installed: false, path: null, build: null, size: null });

/** Whether the game facts are still the ones from before the host's first answer. */
export const gameUnchecked = (game: HostRecord): boolean => game === UNCHECKED_GAME;

export interface NewsItem {
  title: string;
  body: string;
  date?: string;
}

export interface ClientStatus {
  running: boolean;
  phase: string;
  message: string;
  [key: string]: unknown;
}

export type PageKey = 'overview' | 'play' | 'settings' | 'manage' | 'support' | 'steam';

// Answers of system_info, game_info, steam_info and scan_game are passed on whole; the
// screens read the keys they need and show "—" for anything that is not what they expect.
export type HostRecord = Record<string, unknown>;

/** One modal dialog: the page shows one at a time. */
export interface DialogData {
  title: string;
  body: ComponentChildren;
  confirm?: () => Promise<unknown>;
  label?: string;
  danger?: boolean;
}

/** A Steam sign-in whose page no browser took: the address to open by hand, and why. */
export interface SignInHandOver {
  address: string;
  cause: string;
}
