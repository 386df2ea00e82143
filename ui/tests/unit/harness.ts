import { callHost, listen, windowOp, type Host } from '../../src/host';
import { PageStore } from '../../src/store';
import { defaultSettings, type Settings } from '../../src/types';
import { installFakeHost, type FakeHost } from '../fake-host.js';

export const hostSettings = (over: Partial<Settings> = {}): Settings => ({ ...defaultSettings, language: 'en', discordUrl: 'https://discord.gg/x', ...over });

export const typicalCommands = (): Record<string, unknown> => ({
  launcher_channel: 'LIVE',
  get_settings: hostSettings(),
  save_settings: null,
  system_info: { cpu: 12, ramUsed: 4, ramTotal: 16, diskFree: 1024 ** 3, diskTotal: 4 * 1024 ** 3 },
  game_info: { installed: true, path: '/games/TheIsle', build: '123', size: 10 },
  steam_info: { installed: true, linked: false },
  runtime_info: { gamePath: '' },
  probe_servers: { vanilla: { status: 'reachable', latency: null }, modded: { status: 'unreachable', latency: null } },
  check_updates: { items: [] },
  client_status: { running: false, phase: 'closed', message: '' },
  auto_update: null,
});

// A promise the test settles by hand, for commands that must stay pending.
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

export function setup(commands: Record<string, unknown> = typicalCommands(), inApp = true) {
  const fake: FakeHost = installFakeHost(window, { commands });
  const played: string[] = [];
  const sound = { play: (id: string) => void played.push(id), config: { sound: true, hoverSound: false, volume: 0.24 } };
  const host: Host = { inApp, call: callHost, listen, windowOp };
  const store = new PageStore({ host, sound });
  return { fake, store, played, sound };
}

export async function flush(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}
