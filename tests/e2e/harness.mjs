// Starts the test host and Debian's Chromium, and gives each journey a page that talks to the
// real command bodies through the host over loopback.
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { afterEach, beforeEach } from 'node:test';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
// The page's own checks start Chromium the same way.
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../../ui/tests/browser/chromium.mjs';
import { installPageClock } from '../../ui/tests/browser/page-clock.mjs';
import { asAccount, giveTo, installedFor, journeyReport, ownAccount, reachableCopy, removeOwnAccount } from './account.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const repo = resolve(here, '..', '..');
export const hostProgram = process.env.OV_E2E_HOST ?? join(repo, 'build', 'e2e-host');
export const uiDist = process.env.OV_E2E_UI ?? join(repo, 'ui', 'dist');
// The one bound of a wait for what a journey checks: long, so that a busy machine only makes a
// journey slower; a wait that runs out says what it saw. A wait that also covers a delay of the
// launcher's own (its first automatic update check, say) adds that delay to it.
export const WAIT_MS = 60_000;

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), `ov-e2e-${prefix}-`));
}

// One run of the host over a data root; several runs may share a root (a restart). `env` adds
// to or replaces the host's environment (a HOME with its own Steam, say). `ownAccount`: the host
// runs under the journeys file's own account (see account.mjs), from a folder of that account,
// which is given the data root, the HOME (one of its own when none is named) and the folders
// named in `give` (the player's Steam home and library, say).
export async function startHost(dataRoot, env = {}, { ownAccount: own = false, give = [] } = {}) {
  let program = hostProgram;
  let args = ['--ui', uiDist];
  const hostEnv = { ...process.env, OMBREVALE_DATA_DIR: dataRoot, LOCALAPPDATA: dataRoot, ...env };
  if (own) {
    const account = ownAccount();
    if (env.HOME === undefined) hostEnv.HOME = dir('home');
    delete hostEnv.XDG_RUNTIME_DIR;
    giveTo(account, dataRoot, ...give, hostEnv.HOME);
    [program, args] = asAccount(account, installedFor(account, hostProgram), ['--ui', reachableCopy(uiDist, { folder: true })]);
  }
  const child = spawn(program, args, {
    env: hostEnv,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));
  const first = await Promise.race([
    new Promise((done) => createInterface({ input: child.stdout }).once('line', done)),
    exited.then((how) => {
      throw new Error(`e2e-host ended before listening: ${JSON.stringify(how)}`);
    }),
    new Promise((_, fail) => setTimeout(() => fail(new Error(`e2e-host did not start within ${WAIT_MS} ms`)), WAIT_MS)),
  ]);
  const { url, service } = JSON.parse(first);
  const control = async (path, body) => {
    const res = await fetch(url + path, { method: body === undefined ? 'GET' : 'POST', body: body && JSON.stringify(body) });
    if (!res.ok) throw new Error(`${path}: status ${res.status}`);
    return res.json();
  };
  return {
    url,
    service,
    control,
    dataRoot,
    pid: child.pid,
    exited,
    // Closes the window as the player would, then waits (bounded) for the host to end.
    async close() {
      if (child.exitCode !== null || child.signalCode !== null) return exited;
      await control('/control/close', {}).catch(() => {});
      const timer = setTimeout(() => child.kill('SIGKILL'), WAIT_MS);
      const how = await exited;
      clearTimeout(timer);
      return how;
    },
    kill() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    },
  };
}

// The window's message handler over fetch, and a pump that hands queued events to the page.
const shim = `
(() => {
  window.__e2eViolations = [];
  document.addEventListener('securitypolicyviolation', (e) =>
    window.__e2eViolations.push(e.violatedDirective + ' ' + e.blockedURI));
  // The window hands the page events and answers through one FIFO: an answer waits (bounded)
  // until the events emitted before it have been handed over.
  let seen = 0;
  let waiters = [];
  const settle = () => {
    waiters = waiters.filter((w) => (w.upTo <= seen ? (w.done(), false) : true));
  };
  // Each post names this page and its place among the page's posts: the host hands them over in
  // that order, as the window's one main thread does. The answers come back numbered in the
  // order the host gave them, and reach the page in that order (over HTTP a later one may come
  // first), each also waiting (bounded) for the answer before it.
  const page = Math.random().toString(36).slice(2);
  let posted = 0;
  let handed = 0;
  let queued = [];
  const handOver = () => {
    queued = queued.filter((q) => (q.order <= handed + 1 ? (q.done(), false) : true));
  };
  const post = async (text) => {
    const headers = { 'X-Ov-Page': page, 'X-Ov-Seq': String(++posted) };
    const r = await fetch('/invoke', { method: 'POST', body: String(text), headers });
    const body = await r.text();
    const order = Number(r.headers.get('X-Ov-Answer') ?? 0);
    if (order > handed + 1) {
      await new Promise((done) => {
        queued.push({ order, done });
        setTimeout(done, ${WAIT_MS});
      });
    }
    const upTo = Number(r.headers.get('X-Ov-Events') ?? 0);
    if (upTo > seen) {
      await new Promise((done) => {
        waiters.push({ upTo, done });
        setTimeout(done, ${WAIT_MS});
      });
    }
    handed = Math.max(handed, order);
    handOver();
    // The page's own time runs from the moment it has its saved settings (see page-clock.mjs).
    if (JSON.parse(String(text)).cmd === 'get_settings') window.__ovTestHooks?.clock?.start?.();
    return body;
  };
  window.webkit = { messageHandlers: { ovHost: { postMessage: post } } };
  const pump = async () => {
    for (;;) {
      let list;
      let upTo;
      try {
        const r = await fetch('/events?seen=' + seen);
        upTo = Number(r.headers.get('X-Ov-Events') ?? seen);
        list = await r.json();
      } catch {
        // A dropped connection (a loaded machine) loses no event: they wait in the host until
        // asked for again.
        await new Promise((done) => setTimeout(done, 200));
        continue;
      }
      for (const [name, payload] of list) {
        try { window.__ombrevale?.emit(name, payload); } catch (e) { console.error(e); }
      }
      seen = Math.max(seen, upTo);
      settle();
    }
  };
  window.addEventListener('DOMContentLoaded', () => { pump(); });
})();
`;

let browser;
export async function openBrowser() {
  // launch() runs the browser on a fresh temporary profile of its own.
  browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    timeout: WAIT_MS,
    args: CHROMIUM_ARGS,
  });
  return browser;
}

export async function closeBrowser() {
  if (!browser) return;
  await browser.close().catch(() => {});
  browser = undefined;
}

// A fresh page of the launcher against this host, with the page's errors and its notices
// collected. `init`: scripts that run in the page before its own (recorders of what it shows).
export async function openPage(host, { init = [] } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(WAIT_MS);
  await context.addInitScript(shim);
  await context.addInitScript(installPageClock, 'machine');
  await context.addInitScript(recordNotices);
  for (const script of init) await context.addInitScript(script);
  const page = await context.newPage();
  page.__errors = [];
  page.on('pageerror', (e) => page.__errors.push(String(e)));
  await page.goto(host.url + '/', { waitUntil: 'domcontentloaded' });
  return page;
}

// Runs in the page: keeps every line the launch area, the notices, the runtime overlay and the
// dialogs show, as they change, in window.__linesShown.
export function recordShownLines() {
  const seen = new Set();
  window.__linesShown = seen;
  const note = () => {
    for (const el of document.querySelectorAll('.launch-area, .toast, .runtime-card, [role="dialog"]')) {
      for (const line of el.innerText.split('\n')) if (line.trim()) seen.add(line.trim());
    }
  };
  const start = () => new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  if (document.body) start();
  else document.addEventListener('DOMContentLoaded', start);
}

// Runs in the page: every notice it shows, in order, in window.__notices. A notice goes after a
// few seconds, maybe before a busy machine lets a journey look; the record keeps it. (The same
// words told again while they stand change nothing on the page: they are not noted twice.)
export function recordNotices() {
  window.__notices = [];
  let standing = '';
  const note = () => {
    const text = document.querySelector('.toast span')?.textContent ?? '';
    if (text && text !== standing) window.__notices.push(text);
    standing = text;
  };
  const start = () => new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  if (document.body) start();
  else document.addEventListener('DOMContentLoaded', start);
}

// Waits until the page has told `text` (a notice holding it) since the notice the last wait on
// this page found, or shows it now; fails with every notice it told.
export async function notice(page, text) {
  const from = page.__noticesRead ?? 0;
  const read = () => page.evaluate(() => [window.__notices, document.querySelector('.toast span')?.textContent ?? '']);
  page.__noticesRead = await until(
    async () => {
      const [told, standing] = await read();
      const at = told.findIndex((t, i) => i >= from && t.includes(text));
      if (at >= 0) return at + 1;
      return standing.includes(text) && told.length;
    },
    `the notice "${text}"`,
    WAIT_MS,
    async () => `notices told: ${JSON.stringify((await read())[0])}`,
  );
}

// Waits until the element reads exactly `text`; fails saying what it read.
export async function reads(page, selector, text) {
  const now = () => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
  await until(async () => (await now()) === text, `${selector} to read ${JSON.stringify(text)}`, WAIT_MS, async () => `it reads ${JSON.stringify(await now())}`);
}

// What Vietnamese writes and English does not: đ and the marks of its letters taken apart.
export const isVietnamese = (text) => /[đĐ\u0300-\u0303\u0306\u0309\u031b\u0323]/.test(text.normalize('NFD'));

export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true });
}

// Hosts and folders of one journeys file, ended and removed together.
const hosts = [];
const dirs = [];
// The hosts of the journey that runs now: a journey that fails prints what they saw.
let journeyHosts = [];
export async function host(dataRoot, env, options) {
  const h = await startHost(dataRoot, env, options);
  hosts.push(h);
  journeyHosts.push(h);
  return h;
}

/** What a host's journey saw: its launcher.log, its service's requests, the game's processes. */
export async function hostReport(h) {
  let requests;
  try {
    requests = await h.control('/control/service', { action: 'log' });
  } catch (e) {
    requests = [`(the service did not answer: ${e.message})`];
  }
  let log;
  try {
    log = readFileSync(join(h.dataRoot, 'launcher.log'), 'utf8');
  } catch {
    log = undefined;
  }
  return journeyReport(log, requests);
}

beforeEach(() => {
  journeyHosts = [];
});
afterEach(async (t) => {
  if (t.passed !== false) return;
  for (const h of journeyHosts) console.log(`${t.name}: the host over ${h.dataRoot}\n${await hostReport(h)}`);
});
export function dir(prefix) {
  const d = tempDir(prefix);
  dirs.push(d);
  return d;
}
// A player's home as Linux Steam leaves it, built by the fixture builder the unit tests use
// (tests/fixtures/steam_home): `install` "native", "flatpak" or "snap"; `accounts` [id, name]
// pairs, the first the most recent; `fakeGame` makes Steam's start script run the fake client;
// `nativeLeftBehind` (with "flatpak") keeps the native Steam the player moved away from.
// Answers the home's paths (home, game, gameIni, logs, steamCalls, bin, cues, leftBehind, …),
// and `root`, the folder that holds them all (a host under its own account is given it).
export function steamHome({ install = 'native', accounts = [], fakeGame = false, nativeLeftBehind = false } = {}) {
  const root = dir('player');
  const args = [root, '--install', install];
  for (const [id, name] of accounts) args.push('--account', `${id},${name}`);
  if (fakeGame) args.push('--fake-game', reachableCopy(join(dirname(hostProgram), 'fake_game'), { program: true }));
  if (nativeLeftBehind) args.push('--native-left-behind');
  const built = spawnSync(join(dirname(hostProgram), 'steam-home'), args, { encoding: 'utf8' });
  if (built.status !== 0) throw new Error(`steam-home failed: ${built.stderr}`);
  return { root, ...JSON.parse(built.stdout) };
}

export function readSettings(root) {
  return JSON.parse(readFileSync(join(root, 'settings.json'), 'utf8'));
}

// Waits until check() gives a true-like value, which it returns; fails after ms, with what
// `explain()` tells of the journey when given.
export async function until(check, what, ms = WAIT_MS, explain) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) {
      const seen = explain ? `\n${await explain()}` : '';
      throw new Error(`timed out after ${ms} ms waiting for ${what}${seen}`);
    }
    await new Promise((done) => setTimeout(done, 100));
  }
}

// The page shows a change before its save reaches the disk; waits until settings.json holds the
// given values.
export async function settingsSaved(root, want) {
  const holds = () => {
    try {
      const stored = readSettings(root);
      return Object.entries(want).every(([key, value]) => stored[key] === value);
    } catch {
      return false;
    }
  };
  await until(holds, `settings.json to hold ${JSON.stringify(want)}`);
}
// Ends the host (the window closes) and checks it ended cleanly.
export async function closeHost(h) {
  const how = await h.close();
  assert.deepEqual(how, { code: 0, signal: null }, 'the host ends cleanly when the window closes');
}
export async function expectCleanPage(page) {
  assert.deepEqual(await page.evaluate(() => window.__e2eViolations), [], 'no content-policy violations');
  assert.deepEqual(page.__errors, [], 'no script errors');
}

// Ends every host, the browser, the temporary folders and the own account of this file's
// journeys.
export async function endJourneys() {
  for (const h of hosts) h.kill();
  await closeBrowser();
  removeOwnAccount();
  for (const d of dirs) removeDir(d);
}
