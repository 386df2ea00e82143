// Drives the built page in Debian's Chromium with a scripted stand-in for the launcher:
// it answers commands from a rule table, can hold an answer until the test releases it,
// records every call and emits host events, following the page ↔ shell contract.
import type { Server } from 'node:http';
import { existsSync, mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
// The same static server as the page's own browser checks: the launcher's answers and policy.
import { serve } from '../browser/server.mjs';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../browser/chromium.mjs';
import { installPageClock } from '../browser/page-clock.mjs';

export const UI_DIR = resolve(__dirname, '../..');
export const DIST = join(UI_DIR, 'dist');
export const SHOTS = join(UI_DIR, 'test-results', 'screens');
// The one bound of every wait for what the page shows: long, so that a busy machine only makes a
// test slower; a wait that runs out says what it saw.
export const WAIT_MS = 60_000;

export async function serveDist(): Promise<{ server: Server; url: string }> {
  if (!existsSync(join(DIST, 'index.html'))) {
    throw new Error('ui/dist is missing: build the page first (npm run build)');
  }
  const server: Server = await serve(DIST);
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return { server, url: `http://127.0.0.1:${port}/` };
}

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
}

/** A rule: an answer, a refusal text, or an answer held until the test releases it. */
export type Rule = { value: unknown } | { error: string } | { hold: true };
export type Rules = Record<string, Rule>;

export const defaultSettingsRecord = {
  language: 'en',
  theme: 'cyan',
  gamePath: '/games/The Isle',
  mode: 'modded',
  sound: false,
  hoverSound: false,
  volume: 0.24,
  reducedEffects: false,
  discordUrl: 'https://discord.gg/ombrevale',
  ticketUrl: '',
  vanillaAddress: '',
  moddedAddress: '',
  updateUrl: '',
  newsUrl: '',
  manifestPath: '',
  steamLinked: false,
  steamId: '',
};

/** What a quiet launcher answers at start-up; tests lay their own rules over it. */
export function baseRules(settings: Partial<typeof defaultSettingsRecord> = {}): Rules {
  return {
    launcher_channel: { value: 'LIVE' },
    get_settings: { value: { ...defaultSettingsRecord, ...settings } },
    save_settings: { value: null },
    system_info: {
      value: {
        os: 'Debian GNU/Linux 13',
        cpuName: 'Test CPU 8-Core',
        ramTotal: 17179869184,
        ramUsed: 8589934592,
        diskFree: 107374182400,
        diskTotal: 512110190592,
        cpu: 12,
      },
    },
    game_info: {
      value: { installed: true, path: '/games/The Isle', build: '14203617', size: 37580963840, sizePartial: false },
    },
    steam_info: { value: { installed: true, linked: false, authenticated: false, id: null, name: null, sessions: [] } },
    runtime_info: { value: { gamePath: '' } },
    probe_servers: {
      value: {
        vanilla: { status: 'reachable', latency: null, online: 41, maxPlayers: 100 },
        modded: { status: 'unreachable', latency: null, online: 0, maxPlayers: 150 },
        api: { status: 'reachable' },
        launcher: { status: 'reachable' },
        website: { status: 'unreachable' },
      },
    },
    'check_updates#news': { value: { items: [] } },
    client_status: { value: { running: false, phase: 'closed', message: '' } },
    auto_update: { value: { current: true } },
  };
}

// Runs inside the page before its script: the stand-in for the launcher's message handler.
function installFakeHost(initial: Rules) {
  type Held = { resolve: (text: string) => void };
  const fake = {
    rules: initial as Record<string, unknown>,
    calls: [] as { cmd: string; args: unknown }[],
    held: {} as Record<string, Held[]>,
    clipboard: [] as string[],
    reply(rule: { value?: unknown; error?: string }) {
      return JSON.stringify('error' in rule ? { ok: false, error: rule.error } : { ok: true, value: rule.value ?? null });
    },
    release(cmd: string, rule: { value?: unknown; error?: string }) {
      const waiting = fake.held[cmd]?.shift();
      if (waiting) waiting.resolve(fake.reply(rule));
      return !!waiting;
    },
  };
  (window as unknown as { __fake: typeof fake }).__fake = fake;
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      ovHost: {
        postMessage(text: string): Promise<string> {
          const message = JSON.parse(text);
          if (message.op) return Promise.resolve(JSON.stringify({ ok: true, value: message.op === 'event:listen' ? 1 : null }));
          const { cmd, args } = message;
          fake.calls.push({ cmd, args });
          const kind = args && typeof args.kind === 'string' ? `${cmd}#${args.kind}` : '';
          const rule = (fake.rules[kind] ?? fake.rules[cmd]) as { hold?: boolean; value?: unknown; error?: string } | undefined;
          if (!rule) return Promise.resolve(JSON.stringify({ ok: false, error: `no rule for ${cmd}` }));
          if (rule.hold) {
            return new Promise((resolve) => {
              (fake.held[cmd] ??= []).push({ resolve });
            });
          }
          return Promise.resolve(fake.reply(rule));
        },
      },
    },
  };
  // The clipboard as a test sees it: written texts are kept, nothing leaves the browser.
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: {
      writeText: (text: string) => {
        if ((fake.rules as Record<string, unknown>).__clipboardRefuses) {
          return Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
        }
        fake.clipboard.push(text);
        return Promise.resolve();
      },
    },
  });
}

export interface Launcher {
  page: Page;
  calls(cmd?: string): Promise<{ cmd: string; args: unknown }[]>;
  setRules(rules: Rules): Promise<void>;
  release(cmd: string, rule: { value?: unknown } | { error: string }): Promise<boolean>;
  emit(name: string, payload: unknown): Promise<void>;
  clearCalls(): Promise<void>;
  clipboard(): Promise<string[]>;
  go(nav: string): Promise<void>;
  /** Lets ms of the page's own time pass at once: its notices, polls and waits fall due. */
  advance(ms: number): Promise<void>;
  toast(): Promise<string>;
  shot(name: string): Promise<void>;
  close(): Promise<void>;
}

export async function openLauncher(
  browser: Browser,
  url: string,
  rules: Rules,
  options: { width?: number; height?: number; now?: number; motion?: boolean; clock?: boolean; firstFrame?: boolean } = {},
): Promise<Launcher> {
  // Software rendering of the endless effects slows every step; tests ask for reduced motion
  // unless motion is what they look at.
  const context = await browser.newContext({
    viewport: { width: options.width ?? 1672, height: options.height ?? 941 },
    reducedMotion: options.motion ? 'no-preference' : 'reduce',
  });
  context.setDefaultTimeout(WAIT_MS);
  const page = await context.newPage();
  if (options.now !== undefined) await page.clock.setFixedTime(options.now);
  // The browser's own timers under the test's hand too (the ambient effects'), to let minutes
  // of motion pass at once.
  if (options.clock) await page.clock.install();
  await page.addInitScript(installFakeHost, rules);
  // The page's own timers stand still until the test advances them (see page-clock.mjs); the
  // hooks object it lives in also hands tests the page's ambient clock.
  await page.addInitScript(installPageClock);
  // What the page's first drawing holds, taken as the DOM gets it (the browser paints after).
  if (options.firstFrame) await page.addInitScript(recordFirstFrame);
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  if (options.firstFrame) return launcherOf(page, context);
  await page.waitForSelector('.launcher');
  // Start-up is over once the settings have been asked for and the first status poll went out.
  await page.waitForFunction(() => {
    const calls = (window as unknown as { __fake: { calls: { cmd: string }[] } }).__fake.calls.map((c) => c.cmd);
    return calls.includes('get_settings') && calls.includes('client_status') && calls.includes('probe_servers');
  }, undefined, { polling: 50 });
  return launcherOf(page, context);
}

export interface FirstFrame {
  lang: string | null;
  theme: string | null;
  nav: string;
  statusGame: string;
  statusServer: string;
}

// Runs inside the page before its script: notes the first drawing of the launcher's frame.
function recordFirstFrame() {
  const w = window as unknown as { __firstFrame?: FirstFrame };
  const note = () => {
    if (w.__firstFrame || !document.querySelector('.launcher')) return;
    const text = (selector: string) => document.querySelector(selector)?.textContent ?? '';
    w.__firstFrame = {
      lang: document.documentElement.getAttribute('lang'),
      theme: document.documentElement.getAttribute('data-theme'),
      nav: text('#nav-overview'),
      statusGame: text('.status-game'),
      statusServer: text('.status-server'),
    };
  };
  new MutationObserver(note).observe(document, { childList: true, subtree: true, attributes: true });
}

function launcherOf(page: Page, context: { close(): Promise<void> }): Launcher {
  const launcher: Launcher = {
    page,
    calls: (cmd) =>
      page.evaluate(
        (name) => (window as unknown as { __fake: { calls: { cmd: string; args: unknown }[] } }).__fake.calls.filter((c) => !name || c.cmd === name),
        cmd ?? '',
      ),
    setRules: (more) =>
      page.evaluate((r) => {
        const fake = (window as unknown as { __fake: { rules: Record<string, unknown> } }).__fake;
        Object.assign(fake.rules, r);
      }, more),
    release: (cmd, rule) =>
      page.evaluate(
        ([name, r]) => (window as unknown as { __fake: { release(c: string, r: unknown): boolean } }).__fake.release(name as string, r),
        [cmd, rule] as const,
      ),
    emit: (name, payload) =>
      page.evaluate(([n, p]) => (window as unknown as { __ombrevale: { emit(a: string, b: string): void } }).__ombrevale.emit(n, p), [name, JSON.stringify(payload)] as const),
    clearCalls: () =>
      page.evaluate(() => {
        (window as unknown as { __fake: { calls: unknown[] } }).__fake.calls.length = 0;
      }),
    clipboard: () => page.evaluate(() => (window as unknown as { __fake: { clipboard: string[] } }).__fake.clipboard),
    go: async (nav) => {
      await page.click(`#${nav}`);
    },
    advance: (ms) =>
      page.evaluate((by) => (window as unknown as { __ovTestHooks: { clock: { advance(ms: number): Promise<void> } } }).__ovTestHooks.clock.advance(by), ms),
    toast: async () => (await page.locator('.toast').innerText()).trim(),
    shot: async (name) => {
      mkdirSync(SHOTS, { recursive: true });
      await page.screenshot({ path: join(SHOTS, `${name}.png`) });
    },
    close: () => context.close(),
  };
  return launcher;
}
