// @vitest-environment node
// The six screens in a real browser against the scripted launcher: which commands the
// controls send, busy and disabled states, dialogs and their texts, both languages.
import { describe, expect, it } from 'vitest';
import { SETTINGS_WAIT_MS, STATUS_MS } from '../../src/store';
import { LAUNCHER_VERSION } from '../../src/version';
import { useBrowserSession } from './browser-session';
import { baseRules, openLauncher, type Launcher, type Rules } from './harness';

const session = useBrowserSession();

async function open(rules: Rules = {}, options: Parameters<typeof openLauncher>[3] = {}): Promise<Launcher> {
  return openLauncher(session.browser, session.url, { ...baseRules(), ...rules }, options);
}

async function withLauncher(rules: Rules, body: (l: Launcher) => Promise<void>, options = {}) {
  const launcher = await open(rules, options);
  try {
    await body(launcher);
  } finally {
    await launcher.close();
  }
}

const text = (l: Launcher, selector: string) => l.page.locator(selector).innerText();

describe('start-up', () => {
  it('draws nothing until the saved settings are in, then a first frame with the player\'s own', async () => {
    const saved = { ...(baseRules().get_settings as { value: Record<string, unknown> }).value, language: 'en', theme: 'violet', gamePath: '/games/The Isle' };
    const rules: Rules = { ...baseRules(), get_settings: { hold: true }, game_info: { hold: true }, probe_servers: { hold: true } };
    const l = await openLauncher(session.browser, session.url, rules, { firstFrame: true });
    try {
      const { page } = l;
      await page.waitForFunction(() => (window as unknown as { __fake: { held: Record<string, unknown[]> } }).__fake.held.get_settings?.length === 1);
      expect(await page.locator('#root').innerHTML()).toBe('');
      // The page's time runs only as the test says: up to the last moment of its wait, still
      // nothing.
      await l.advance(SETTINGS_WAIT_MS - 1);
      expect(await page.locator('#root').innerHTML()).toBe('');
      await l.release('get_settings', { value: saved });
      await page.waitForFunction(() => !!(window as unknown as { __firstFrame?: object }).__firstFrame);
      // The game folder and the servers are still being read: shown as such, not as missing or offline.
      expect(await page.evaluate(() => (window as unknown as { __firstFrame: object }).__firstFrame)).toEqual({
        lang: 'en',
        theme: 'violet',
        nav: 'Overview',
        statusGame: 'Checking the game folder…',
        statusServer: 'Server not checked',
      });
    } finally {
      await l.close();
    }
  });
});

// The engine's answer to the server check with the service out of reach: servers it could not
// tell about.
const offline = {
  api: { status: 'unreachable' },
  launcher: { status: 'unreachable' },
  website: { status: 'unreachable' },
  vanilla: { latency: null, maxPlayers: null, name: null, online: null, status: 'unknown' },
  modded: { latency: null, maxPlayers: null, name: null, online: null, status: 'unknown' },
};

// The service out of reach: the engine answers the server check with servers it could not tell
// about, and every call that needs the service with the HTTP client's words for a connection that
// was never made. The page says "not checked" only until a check has answered, then offline, and
// tells each failure in the player's language.
describe('with no service', () => {
  const LATEST = 'http://127.0.0.1:9/v1/launcher/latest';
  const unreachable = (path: string) => ({ error: `error sending request for url (http://127.0.0.1:9${path})` });
  const WORDS = {
    en: {
      notChecked: 'Server not checked',
      waiting: 'Waiting for server',
      overview: 'MOD server offline',
      row: 'Offline',
      service: 'Offline',
      reach: (url: string) => `Could not reach the service (${url}).`,
    },
    vi: {
      notChecked: 'Server chưa kiểm tra',
      waiting: 'Đang chờ server',
      overview: 'Server MOD offline',
      row: 'Offline',
      service: 'Mất kết nối',
      reach: (url: string) => `Không kết nối được tới dịch vụ (${url}).`,
    },
  } as const;

  it.each(['en', 'vi'] as const)('reads offline once checked and tells each failure to reach it (%s)', async (language) => {
    const words = WORDS[language];
    const rules: Rules = {
      ...baseRules({ language }),
      probe_servers: { hold: true },
      'check_updates#update': unreachable('/v1/launcher/latest'),
      'check_updates#news': unreachable('/v1/news'),
      set_steam_link: unreachable('/v1/steam/login'),
      speed_test: unreachable('/v1/network'),
    };
    await withLauncher(rules, async (l) => {
      const { page } = l;
      // The first check has not answered yet.
      expect(await text(l, '.status-server')).toBe(words.notChecked);
      expect(await text(l, '.overview-left small')).toBe(words.waiting);
      await l.release('probe_servers', { value: offline });
      await expect.poll(() => text(l, '.status-server')).toBe('Server offline');
      expect(await text(l, '.overview-left small')).toBe(words.overview);

      // Each road to the service tells its failure the same way.
      await page.click('#news-all');
      await page.click('#news-refresh');
      await expect.poll(() => l.toast()).toBe(words.reach('http://127.0.0.1:9/v1/news'));
      await page.click('#dialog-close');
      await page.click('#header-steam');
      await expect.poll(() => l.toast()).toBe(words.reach('http://127.0.0.1:9/v1/steam/login'));
      await l.go('nav-manage');
      await page.click('#launcher-check');
      await expect.poll(() => l.toast()).toBe(words.reach(LATEST));
      expect(await page.locator('[role="dialog"]').count()).toBe(0);
      await l.go('nav-settings');
      expect(await page.locator('.server-row .badge').allInnerTexts()).toEqual([words.row, words.row]);
      await page.click('#network-speed');
      await expect.poll(() => l.toast()).toBe(words.reach('http://127.0.0.1:9/v1/network'));
      await l.go('nav-support');
      expect(await page.locator('.service-row .badge').allInnerTexts()).toEqual(Array(5).fill(words.service));
    });
  });
});

// An engine that cannot start (a data folder without room for it) asks no server: every view
// reads the servers as not checked, and the status bar keeps the reason in sight after the
// start-up notice has gone, until the engine starts. Once it runs with the service out of reach,
// they read offline.
describe('with an engine that cannot start', () => {
  const NO_ROOM = 'Not enough free space in /data/runtime/0123456789abcdef to start the game service.';
  const WORDS = {
    en: { reason: NO_ROOM, notChecked: 'Server not checked', waiting: 'Waiting for server', row: 'Not checked', service: 'Checking', offline: 'Offline' },
    vi: {
      reason: 'Không đủ dung lượng trống trong /data/runtime/0123456789abcdef để khởi động dịch vụ game.',
      notChecked: 'Server chưa kiểm tra',
      waiting: 'Đang chờ server',
      row: 'Chưa kiểm tra',
      service: 'Đang kiểm tra',
      offline: 'Mất kết nối',
    },
  } as const;

  it.each(['en', 'vi'] as const)('reads the servers not checked and keeps why in the status bar (%s)', async (language) => {
    const words = WORDS[language];
    const rules: Rules = { ...baseRules({ language }), runtime_info: { error: NO_ROOM }, probe_servers: { error: NO_ROOM } };
    await withLauncher(rules, async (l) => {
      const { page } = l;
      await expect.poll(() => text(l, '.status-server')).toBe(`${words.notChecked} · ${words.reason}`);
      // The start-up notice goes; the line stays.
      await expect.poll(() => l.toast()).toBe(words.reason);
      await page.click('#toast-close');
      expect(await page.locator('.toast').count()).toBe(0);
      expect(await text(l, '.status-server')).toBe(`${words.notChecked} · ${words.reason}`);
      expect(await text(l, '.overview-left small')).toBe(words.waiting);
      await l.go('nav-settings');
      expect(await page.locator('.server-row .badge').allInnerTexts()).toEqual([words.row, words.row]);
      await l.go('nav-support');
      expect(await page.locator('.service-row .badge').allInnerTexts()).toEqual(Array(5).fill(words.service));
      // The engine starts (room was freed); the service is out of reach: offline, and the
      // reason is gone.
      await l.setRules({ probe_servers: { value: offline } });
      await page.click('#service-refresh');
      await expect.poll(() => page.locator('.service-row .badge').allInnerTexts()).toEqual(Array(5).fill(words.offline));
      await l.go('nav-overview');
      expect(await text(l, '.status-server')).toBe('Server offline');
    });
  });
});

// The automatic check holds a newer launcher back while a folder lacks the room it takes: the
// player is told when the host says to (once per version, kept across starts), where and how
// much, in the player's language. The version dialog says so as the player's own check finds it
// ("Check launcher version"): room freed shows at once. Every other answer of the automatic check
// shows nothing.
describe('with an update held back for lack of room', () => {
  const NO_ROOM = 'The launcher cannot update itself: not enough free space in /data (64.1 MB needed, 12.0 MB free)';
  const TOLD = {
    en: NO_ROOM,
    vi: 'Launcher không tự cập nhật được: không đủ dung lượng trống trong /data (cần 64.1 MB, còn trống 12.0 MB)',
  } as const;

  it.each(['en', 'vi'] as const)('tells it when the host says to, and in the version dialog while it holds (%s)', async (language) => {
    const rules: Rules = {
      ...baseRules({ language }),
      auto_update: { value: { noRoom: NO_ROOM, tell: true, version: '99.0.0' } },
      'check_updates#update': { value: { noRoom: NO_ROOM, version: '99.0.0', notes: 'Notes here' } },
    };
    await withLauncher(
      rules,
      async (l) => {
        const { page } = l;
        await l.advance(15_000);
        await expect.poll(() => l.toast()).toBe(TOLD[language]);
        await page.click('#toast-close');
        // The same version again at the next check, at 600 s, told already: nothing more.
        await l.setRules({ auto_update: { value: { noRoom: NO_ROOM, version: '99.0.0' } } });
        await l.advance(585_000);
        await expect.poll(async () => (await l.calls('auto_update')).length).toBe(2);
        expect(await page.locator('.toast').count()).toBe(0);
        await l.go('nav-manage');
        await page.click('#launcher-check');
        await page.waitForSelector('.dialog-body p');
        expect(await page.locator('.dialog-body p').allInnerTexts()).toEqual(['99.0.0', 'Notes here', TOLD[language]]);
        await page.click('#dialog-close');
        // A newer one held back is told again.
        await l.setRules({ auto_update: { value: { noRoom: NO_ROOM, tell: true, version: '99.0.1' } } });
        await l.advance(600_000);
        await expect.poll(async () => (await l.calls('auto_update')).length).toBe(3);
        await expect.poll(() => l.toast()).toBe(TOLD[language]);
        await page.click('#toast-close');
        // Room freed: the player's own check finds room at once, whatever the last automatic
        // check said, and the dialog says nothing of room.
        await l.setRules({ 'check_updates#update': { value: { version: '99.0.1', notes: 'Notes here' } } });
        await page.click('#launcher-check');
        await page.waitForSelector('.dialog-body p');
        expect(await page.locator('.dialog-body p').allInnerTexts()).toEqual(['99.0.1', 'Notes here']);
      },
    );
  });
});

describe('Overview', () => {
  const news = (n: number) =>
    Array.from({ length: n }, (_, i) => ({ title: `Title ${i}`, body: `Line one ${i}\nLine two ${i}` }));

  it('shows the status lines, the first three news items and opens an item', async () => {
    await withLauncher({ 'check_updates#news': { value: { items: news(5) } } }, async (l) => {
      const { page } = l;
      await page.waitForSelector('#news-item-2');
      expect(await page.locator('.news-item').count()).toBe(3);
      expect(await page.locator('.news-item img').evaluateAll((imgs) => imgs.map((i) => i.getAttribute('src')))).toEqual([
        '/assets/vanilla.png',
        '/assets/environment.png',
        '/assets/modded.png',
      ]);
      expect(await text(l, '.system-ok')).toContain('Game installation detected');
      expect(await page.locator('.system-ok.ready').count()).toBe(1);
      // Only the modded server counts: an online vanilla server beside it changes nothing.
      expect(await text(l, '.overview-left small')).toBe('MOD server offline');
      await page.click('#news-item-1');
      expect(await page.getByRole('dialog').getByRole('heading', { level: 2 }).innerText()).toBe('Title 1');
      expect(await page.locator('.dialog-body .pre-wrap').innerText()).toBe('Line one 1\nLine two 1');
      expect(await page.locator('#dialog-confirm').count()).toBe(0);
    });
  });

  it('reads the empty list in Vietnamese and the modded server online', async () => {
    const rules: Rules = {
      get_settings: { value: { ...baseRules().get_settings, ...{} } },
      probe_servers: { value: { vanilla: { status: 'unknown', latency: null }, modded: { status: 'reachable', latency: null } } },
    };
    (rules.get_settings as { value: Record<string, unknown> }).value = {
      ...(baseRules().get_settings as { value: Record<string, unknown> }).value,
      language: 'vi',
    };
    await withLauncher(rules, async (l) => {
      await l.page.waitForSelector('text=Server MOD online');
      expect(await text(l, '.news-panel p.muted')).toBe('Chưa có thông báo mới.');
      expect(await l.page.locator('.news-item').count()).toBe(0);
      expect(await text(l, '.slogan')).toBe('Sinh tồn. Chiến đấu. Thống trị.');
      expect(await text(l, '#play-now')).toBe('CHƠI NGAY');
    });
  });

  it('fetches news from the dialog and refuses a feed without items', async () => {
    await withLauncher({}, async (l) => {
      const { page } = l;
      await page.click('#news-all');
      expect(await page.getByRole('dialog').getByRole('heading', { level: 2 }).innerText()).toBe('News & announcements');
      await l.setRules({ 'check_updates#news': { hold: true } });
      await page.click('#news-refresh');
      await expect.poll(() => page.locator('#news-refresh').getAttribute('aria-busy')).toBe('true');
      await l.release('check_updates', { value: { items: [{ title: 'x'.repeat(250), body: 'b' }, { title: 7, body: 'dropped' }] } });
      await page.click('#dialog-close');
      await page.waitForSelector('#news-item-0');
      expect((await text(l, '#news-item-0 h3')).length).toBe(200);
      expect(await page.locator('.news-item').count()).toBe(1);

      await l.setRules({ 'check_updates#news': { value: { nothing: true } } });
      await page.click('#news-all');
      await page.click('#news-refresh');
      await expect.poll(() => l.toast()).toBe('The feed must contain an items array.');
      const calls = await l.calls('check_updates');
      expect(calls.at(-1)?.args).toEqual({ kind: 'news' });
    });
  });

  it('leads the highlight tiles to their screens and guide', async () => {
    await withLauncher({}, async (l) => {
      const { page } = l;
      const cases: [string, string][] = [
        ['#feature-0', '.support-grid'],
        ['#feature-1', '.settings-grid'],
        ['#feature-2', '.support-grid'],
        ['#feature-3', '.support-grid'],
        ['#feature-4', '.support-grid'],
        ['#play-now', '.play-layout'],
      ];
      for (const [tile, screen] of cases) {
        await page.click('#nav-overview');
        await page.click(tile);
        await page.waitForSelector(screen);
      }
      await page.click('#nav-overview');
      await page.click('#feature-5');
      expect(await page.getByRole('dialog').getByRole('heading', { level: 2 }).innerText()).toBe('Performance & graphics');
    });
  });

  it('moves the creature with the pointer unless effects are reduced', async () => {
    for (const reducedEffects of [false, true]) {
      const settings = { ...(baseRules().get_settings as { value: Record<string, unknown> }).value, reducedEffects };
      const motion = { motion: true };
      await withLauncher({ get_settings: { value: settings } }, async (l) => {
        const { page } = l;
        await page.waitForFunction(
          (r) => document.documentElement.getAttribute('data-effects') === (r ? 'reduced' : 'full'),
          reducedEffects,
        );
        const box = (await page.locator('.hero').boundingBox())!;
        await page.mouse.move(box.x + box.width - 10, box.y + box.height - 10);
        const px = await page.locator('.hero').evaluate((el) => (el as HTMLElement).style.getPropertyValue('--px'));
        if (reducedEffects) expect(px).toBe('');
        else expect(parseFloat(px)).toBeGreaterThan(0);
      }, motion);
    }
  });
});

describe('Ambient effects', () => {
  type Hooks = { __ovTestHooks: { ambient?: { isActive(): boolean } } };
  const active = (l: Launcher) => l.page.evaluate(() => (window as unknown as Hooks).__ovTestHooks.ambient?.isActive() ?? null);
  // The page applies a change of focus, visibility or game state at its next render.
  const becomes = (l: Launcher, on: boolean) =>
    l.page.waitForFunction((want) => (window as unknown as Hooks).__ovTestHooks.ambient?.isActive() === want, on);
  const moved = (l: Launcher) => l.page.evaluate(() => (document.querySelector('.main > .particles > i') as HTMLElement).style.transform);

  it('run while the window is seen, and stop while it is unfocused, hidden or the game runs', async () => {
    await withLauncher({}, async (l) => {
      const { page } = l;
      await page.waitForFunction(() => (window as unknown as Hooks).__ovTestHooks.ambient?.isActive() === true);
      // The particles move over the frames that follow, a few at a time.
      await page.waitForFunction(() => (document.querySelector('.main > .particles > i') as HTMLElement).style.transform !== '');
      // Unfocused: the page learns it from the window's blur.
      await page.evaluate(() => {
        document.hasFocus = () => false;
        window.dispatchEvent(new Event('blur'));
      });
      await page.waitForFunction(() => document.documentElement.classList.contains('app-idle'));
      await becomes(l, false);
      // A second of the effects' time, every beat due in it run: nothing moves.
      const held = await moved(l);
      await page.clock.runFor(1_000);
      expect(await moved(l)).toBe(held);
      await page.evaluate(() => {
        document.hasFocus = () => true;
        window.dispatchEvent(new Event('focus'));
      });
      await becomes(l, true);
      // Hidden.
      await page.evaluate(() => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      await becomes(l, false);
      await page.evaluate(() => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      await becomes(l, true);
      // The game runs: the next status poll says so.
      await l.setRules({ client_status: { value: { running: true, phase: 'entered', message: '' } } });
      await l.advance(STATUS_MS);
      await page.waitForFunction(() => document.documentElement.classList.contains('game-running'));
      await becomes(l, false);
    }, { motion: true, clock: true });
  });

  it('stand still while the game runs or the window is unfocused, but a screen opened then is drawn in full', async () => {
    const pauses: [string, (l: Launcher) => Promise<void>][] = [
      [
        'game-running',
        async (l) => {
          await l.setRules({ client_status: { value: { running: true, phase: 'entered', message: '' } } });
          await l.advance(STATUS_MS);
        },
      ],
      [
        'app-idle',
        (l) =>
          l.page.evaluate(() => {
            document.hasFocus = () => false;
            window.dispatchEvent(new Event('blur'));
          }),
      ],
    ];
    for (const [hook, pause] of pauses) {
      await withLauncher({ speed_test: { hold: true } }, async (l) => {
        const { page } = l;
        await becomes(l, true);
        await pause(l);
        await page.waitForFunction((c) => document.documentElement.classList.contains(c), hook);
        await becomes(l, false);
        for (const [nav, screen] of [
          ['nav-support', '.support-grid'],
          ['nav-settings', '.settings-grid'],
        ]) {
          await l.go(nav);
          await page.waitForSelector(screen);
          // The entrance runs its 0.3 s and ends fully drawn, in place.
          await page.waitForFunction(
            () => {
              const content = document.querySelector('.page-content') as HTMLElement;
              const style = getComputedStyle(content);
              return content.getAnimations().length === 0 && style.opacity === '1' && style.transform === 'none';
            },
          );
        }
        // The endless motion stays paused meanwhile: a busy button's spinner stands still.
        await page.click('#network-speed');
        const endless = () =>
          page.evaluate(() =>
            document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations === Infinity).map((a) => a.playState),
          );
        await expect.poll(async () => (await endless()).length).toBeGreaterThan(0);
        expect(new Set(await endless())).toEqual(new Set(['paused']));
      }, { motion: true });
    }
  });

  it('keep the particles coming out from behind the hero on the Overview, a minute on', async () => {
    await withLauncher({}, async (l) => {
      const { page } = l;
      await becomes(l, true);
      const visible = () =>
        page.evaluate(() => {
          const hero = document.querySelector('.hero')!.getBoundingClientRect();
          return Array.from(document.querySelectorAll<HTMLElement>('.main > .particles > i')).flatMap((el, n) => {
            const box = el.getBoundingClientRect();
            const behind = box.top >= hero.top && box.bottom <= hero.bottom && box.left >= hero.left && box.right <= hero.right;
            return behind || Number(el.style.opacity || 0) < 0.05 ? [] : [[n, el.style.transform] as const];
          });
        });
      await page.clock.runFor(60_000);
      const seen = await visible();
      expect(seen.length).toBeGreaterThan(0);
      await page.clock.runFor(1_000);
      const later = new Map(await visible());
      expect(seen.some(([n, transform]) => later.has(n) && later.get(n) !== transform)).toBe(true);
    }, { motion: true, clock: true });
  });

  it('are given back to the style sheet with reduced effects', async () => {
    const settings = { ...(baseRules().get_settings as { value: Record<string, unknown> }).value, reducedEffects: true };
    await withLauncher({ get_settings: { value: settings } }, async (l) => {
      await l.page.waitForFunction(() => document.documentElement.getAttribute('data-effects') === 'reduced');
      // The page hands them back at its next render; then a second of their time moves nothing.
      await expect.poll(async () => [await active(l), await moved(l)]).toEqual([false, '']);
      await l.page.clock.runFor(1_000);
      expect(await active(l)).toBe(false);
      expect(await moved(l)).toBe('');
    }, { motion: true, clock: true });
  });
});

describe('Play', () => {
  it('draws nothing of the busy gold button outside its hexagon: not its light sweep, not its click ripple', async () => {
    const signedIn = { installed: true, linked: true, authenticated: true, id: '7656', name: 'Rex' };
    await withLauncher({ steam_info: { value: signedIn }, launch_game: { hold: true } }, async (l) => {
      const { page } = l;
      type Hooks = { __ovTestHooks: { ambient?: { stop(): void } } };
      await page.waitForFunction(() => (window as unknown as Hooks).__ovTestHooks.ambient !== undefined);
      await l.go('nav-play');
      await page.click('#launch-game');
      await expect.poll(() => page.locator('#launch-game').getAttribute('aria-busy')).toBe('true');
      // One moment held still: the ambient clock stopped, the glow off (it lies outside the shape
      // by design), the sweep over the right tip and the ripple half grown.
      const hold = (sweep: string, ripple: boolean) =>
        page.evaluate(
          ([sweep, ripple]) => {
            (window as unknown as Hooks).__ovTestHooks.ambient?.stop();
            const button = document.getElementById('launch-game')!;
            button.style.filter = 'none';
            button.style.setProperty('--sweep', sweep as string);
            const wave = button.querySelector<HTMLElement>('.ripple')!;
            wave.style.visibility = ripple ? '' : 'hidden';
            for (const a of wave.getAnimations()) {
              a.pause();
              a.currentTime = 250;
            }
          },
          [sweep, ripple] as const,
        );
      // The four corners of the button's box that lie outside the hexagon.
      const corners = async () => {
        const box = (await page.locator('#launch-game').boundingBox())!;
        const w = Math.floor(box.width * 0.03);
        const h = Math.floor(box.height * 0.15);
        const shots = [];
        for (const [x, y] of [
          [box.x, box.y],
          [box.x + box.width - w, box.y],
          [box.x, box.y + box.height - h],
          [box.x + box.width - w, box.y + box.height - h],
        ]) {
          shots.push((await page.screenshot({ clip: { x: Math.ceil(x), y: Math.ceil(y), width: w, height: h } })).toString('base64'));
        }
        // Decoded in the page: the colour values of every pixel, corner by corner.
        return page.evaluate(async (pngs) => {
          const out: number[][] = [];
          for (const png of pngs) {
            const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
            const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
            const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
            const context = canvas.getContext('2d')!;
            context.drawImage(bitmap, 0, 0);
            out.push(Array.from(context.getImageData(0, 0, bitmap.width, bitmap.height).data));
          }
          return out;
        }, shots);
      };
      // The largest share of a corner's colour values that moved by more than one step. The
      // compositor's dithering moves a few by one step from shot to shot; the sweep's light outside
      // the shape moved three quarters of them.
      const movedShare = (a: number[][], b: number[][]) =>
        Math.max(...a.map((corner, i) => corner.filter((v, j) => Math.abs(v - b[i][j]) > 1).length / corner.length));
      await hold('-140%', false);
      const bare = await corners();
      for (const sweep of ['50%', '-50%']) {
        await hold(sweep, true);
        expect(movedShare(await corners(), bare), `sweep at ${sweep}`).toBeLessThan(0.1);
      }
    }, { motion: true });
  });

  it('labels the launch button by client phase and disables it while the client runs', async () => {
    await withLauncher({}, async (l) => {
      const { page } = l;
      await l.go('nav-play');
      expect(await text(l, '#launch-game')).toBe('PLAY GAME');
      const phases: [string, string][] = [
        ['entered', 'IN GAME'],
        ['connecting', 'CONNECTING…'],
        ['loading-hud', 'LOADING HUD…'],
        ['running', 'CLIENT READY'],
      ];
      for (const [phase, label] of phases) {
        await l.setRules({ client_status: { value: { running: true, phase, message: 'Client đã mở' } } });
        // Any action rebuilds the status timer, which polls at once.
        await page.click('#play-probe-link');
        await expect.poll(() => text(l, '#launch-game')).toBe(label);
        expect(await page.locator('#launch-game').isDisabled()).toBe(true);
        // The launcher's own words, in the player's language.
        expect(await text(l, '.launch-area p[role=status]')).toBe('Client is running');
      }
    });
  });

  // Why the launcher cannot follow the game's start, as the launcher words it in English: the page
  // shows it in the player's language, the command on a line of its own, whole and selectable.
  it.each(['en', 'vi'] as const)('tells why it cannot follow the start, its command apart (%s)', async (language) => {
    const folder = '/home/pat/.local/share/OmbrevaleLauncher/launches';
    const command = `install -d -m 700 -o pat ${folder} /home/pat/.local/share/OmbrevaleLauncher`;
    const message =
      `The game is running, but the launcher cannot follow its start: the folder ${folder} is not yours: root owns ${folder}. ` +
      `To make it yours, run this command as root:\n    ${command}\nThen the launcher follows your game's start again.`;
    const lead = {
      en: `The game is running, but the launcher cannot follow its start: the folder ${folder} is not yours: root owns ${folder}. To make it yours, run this command as root:`,
      vi: `Game đang chạy, nhưng launcher không theo dõi được quá trình khởi động của game: thư mục ${folder} không phải của bạn: ${folder} thuộc về root. Để chuyển nó thành của bạn, hãy chạy lệnh sau với quyền root:`,
    }[language];
    await withLauncher({ ...baseRules({ language }), client_status: { value: { running: true, phase: 'running', message } } }, async (l) => {
      const { page } = l;
      await l.go('nav-play');
      const notice = page.locator('.launch-area p[role=status]');
      await expect.poll(() => notice.locator('span').first().innerText()).toBe(lead);
      const told = notice.locator('code.told-command');
      expect(await told.innerText()).toBe(command);
      // A line of its own: below the sentence before it, above the one after, never wrapped.
      await told.scrollIntoViewIfNeeded();
      const [before, line, after] = await Promise.all([notice.locator('span').first(), told, notice.locator('span').last()].map((part) => part.boundingBox()));
      expect(line!.y).toBeGreaterThanOrEqual(before!.y + before!.height - 1);
      expect(after!.y).toBeGreaterThanOrEqual(line!.y + line!.height - 1);
      expect(await told.evaluate((el) => getComputedStyle(el).whiteSpace)).toBe('pre');
      // A click selects the whole command, and nothing else.
      await told.click();
      expect(await page.evaluate(() => String(window.getSelection()))).toBe(command);
      // The notice keeps to its column at the smallest window, and the page spills nowhere.
      const [box, column] = await Promise.all([notice.boundingBox(), page.locator('.launch-area').boundingBox()]);
      expect(box!.x).toBeGreaterThanOrEqual(column!.x - 1);
      expect(box!.x + box!.width).toBeLessThanOrEqual(column!.x + column!.width + 1);
      expect(await page.locator('.page-scroll').evaluate((el) => el.scrollWidth - el.clientWidth)).toBeLessThanOrEqual(1);
      // Once the command has run, the engine's records come in: the notice gives way to the game's step.
      await l.setRules({ client_status: { value: { running: true, phase: 'connecting', message: '', gamePid: 4321 } } });
      await page.click('#play-probe-link');
      await expect.poll(() => text(l, '#launch-game')).toBe({ en: 'CONNECTING…', vi: 'ĐANG KẾT NỐI…' }[language]);
      expect(await text(l, '.launch-area p[role=status]')).toBe({ en: 'Client is running', vi: 'Client đã mở' }[language]);
      expect(await notice.locator('code.told-command').count()).toBe(0);
    }, { width: 1100, height: 700 });
  });

  it('offers Steam sign-in instead of launching unless linked and authenticated', async () => {
    const answers = [
      { linked: true, authenticated: false },
      { linked: false, authenticated: true },
    ];
    for (const answer of answers) {
      await withLauncher({ steam_info: { value: { installed: true, ...answer, id: '1', name: 'R' } } }, async (l) => {
        const { page } = l;
        await l.go('nav-play');
        await l.clearCalls();
        await page.click('#launch-game');
        const dialog = page.getByRole('dialog');
        expect(await dialog.getByRole('heading', { level: 2 }).innerText()).toBe('Sign in with Steam to play');
        expect(await text(l, '#dialog-confirm')).toBe('Sign in with Steam');
        expect(await page.locator('#dialog-confirm.danger').count()).toBe(0);
        expect((await l.calls('steam_info')).map((c) => c.args)).toContainEqual({ force: true });
        expect(await l.calls('launch_game')).toEqual([]);
        await l.setRules({ set_steam_link: { value: { pending: true } } });
        await page.click('#dialog-confirm');
        await page.waitForSelector('.modal-backdrop', { state: 'detached' });
        expect((await l.calls('set_steam_link'))[0].args).toEqual({ linked: true });
        expect(await l.calls('launch_game')).toEqual([]);
      });
    }
  });

  it('launches with no arguments, shows the opening label and toasts the answer', async () => {
    const signedIn = { installed: true, linked: true, authenticated: true, id: '7656', name: 'Rex' };
    await withLauncher({ steam_info: { value: signedIn }, launch_game: { hold: true } }, async (l) => {
      const { page } = l;
      await l.go('nav-play');
      await page.click('#launch-game');
      await expect.poll(() => text(l, '#launch-game')).toBe('OPENING CLIENT…');
      expect(await page.locator('#launch-game').getAttribute('aria-busy')).toBe('true');
      expect((await l.calls('launch_game'))[0].args).toEqual({});
      await l.release('launch_game', { value: { message: 'Đang kết nối server' } });
      await expect.poll(() => l.toast()).toBe('Đang kết nối server');
      await expect.poll(() => text(l, '#launch-game')).toBe('PLAY GAME');
    });
  });

  it('saves the mode from cards and select and follows it in the player line', async () => {
    await withLauncher({}, async (l) => {
      const { page } = l;
      await l.go('nav-play');
      expect(await page.locator('#mode-modded').getAttribute('aria-pressed')).toBe('true');
      expect(await text(l, '.players')).toBe('Players online: 0 / 150');
      await page.click('#mode-vanilla');
      await expect.poll(() => page.locator('#mode-vanilla.chosen').count()).toBe(1);
      expect(await page.locator('#mode-modded.unchosen').count()).toBe(1);
      expect(await text(l, '.players')).toBe('Players online: 41 / 100');
      let saves = await l.calls('save_settings');
      expect((saves.at(-1)?.args as { settings: { mode: string } }).settings.mode).toBe('vanilla');
      await page.selectOption('#server-select', 'modded');
      saves = await l.calls('save_settings');
      expect((saves.at(-1)?.args as { settings: { mode: string } }).settings.mode).toBe('modded');
      // A refused save puts the previous mode back.
      await l.setRules({ save_settings: { error: 'Invalid preference value' } });
      await page.click('#mode-vanilla');
      await expect.poll(() => l.toast()).toBe('Invalid preference value');
      expect(await page.locator('#mode-modded.chosen').count()).toBe(1);
    });
  });

  it('turns the news carousel both ways and wraps short lists', async () => {
    const items = [
      { title: 'First', body: 'one' },
      { title: 'Second', body: 'two' },
    ];
    await withLauncher({ 'check_updates#news': { value: { items } } }, async (l) => {
      const { page } = l;
      await l.go('nav-play');
      await expect.poll(() => text(l, '.update-card h3')).toBe('First');
      const steps: [string, string, string, string][] = [
        ['#update-prev', 'First', '/assets/vanilla.png', 'update-dot-2'],
        ['#update-next', 'First', '/assets/vanilla.png', 'update-dot-0'],
        ['#update-next', 'Second', '/assets/modded.png', 'update-dot-1'],
        ['#update-dot-2', 'First', '/assets/vanilla.png', 'update-dot-2'],
      ];
      for (const [control, title, picture, dot] of steps) {
        await page.click(control);
        expect(await text(l, '.update-card h3')).toBe(title);
        expect(await page.locator('.update-card img').getAttribute('src')).toBe(picture);
        expect(await page.locator('.carousel-dot.active').getAttribute('id')).toBe(dot);
      }
      expect(await page.locator('#update-dot-1').getAttribute('title')).toBe('Item 2');
    });
  });

  it('shows the placeholder in every slot without news', async () => {
    await withLauncher({}, async (l) => {
      await l.go('nav-play');
      for (let i = 0; i < 3; i++) {
        expect(await text(l, '.update-card h3')).toBe('No new announcements');
        expect(await text(l, '.update-card p')).toBe('');
        await l.page.click('#update-next');
      }
      await l.page.click('#play-feature-0');
      expect(await l.page.getByRole('dialog').getByRole('heading', { level: 2 }).innerText()).toBe('Playing with mods');
    });
  });
});

describe('Settings', () => {
  const settings = (extra: Record<string, unknown>) => ({
    get_settings: { value: { ...(baseRules().get_settings as { value: object }).value, ...extra } },
  });

  it('saves each control with the whole record', async () => {
    await withLauncher({}, async (l) => {
      const { page } = l;
      await l.go('nav-settings');
      expect(await page.locator('label[for=sound-volume]').innerText()).toBe('Volume 24%');
      const steps: [() => Promise<unknown>, Record<string, unknown>][] = [
        [() => page.click('#reduce-effects'), { reducedEffects: true }],
        [() => page.click('#sound-hover'), { hoverSound: true }],
        [() => page.click('#sound-enable'), { sound: true }],
        [() => page.selectOption('#launcher-theme', 'violet'), { theme: 'violet' }],
        [() => page.locator('#sound-volume').fill('0.5'), { volume: 0.5 }],
      ];
      for (const [step, expected] of steps) {
        await step();
        const last = (await l.calls('save_settings')).at(-1)?.args as { settings: Record<string, unknown> };
        expect(last.settings).toMatchObject(expected);
        expect(Object.keys(last.settings)).toHaveLength(17);
      }
      expect(await page.locator('label[for=sound-volume]').innerText()).toBe('Volume 50%');
      expect(await page.locator('#reduce-effects').getAttribute('aria-checked')).toBe('true');
      expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('violet');
    });
  });

  it('previews the volume when the pointer is released, even off the slider; keys save silently', async () => {
    await withLauncher({ ...settings({ sound: true }) }, async (l) => {
      const { page } = l;
      await l.go('nav-settings');
      // Every interface sound is three oscillators: count them as the page makes them.
      await page.evaluate(() => {
        const w = window as unknown as { __oscillators: number; __lastSound: number };
        w.__oscillators = 0;
        w.__lastSound = 0;
        const proto = BaseAudioContext.prototype;
        const create = proto.createOscillator;
        proto.createOscillator = function (this: BaseAudioContext) {
          w.__oscillators += 1;
          w.__lastSound = performance.now();
          return create.call(this);
        };
      });
      const voices = async () => (await page.evaluate(() => (window as unknown as { __oscillators: number }).__oscillators)) / 3;
      // Clicks closer together than the page's click spacing make one sound; let it pass.
      const spaced = () =>
        page.waitForFunction(() => performance.now() - (window as unknown as { __lastSound: number }).__lastSound > 100, undefined, {
          polling: 20,
        });
      const slider = page.locator('#sound-volume');
      await slider.scrollIntoViewIfNeeded();
      const box = (await slider.boundingBox())!;
      const saves = async () => (await l.calls('save_settings')).length;

      // A drag that ends well below the slider: one save per step, one preview at the release.
      await spaced();
      await page.mouse.move(box.x + box.width * 0.24, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2, { steps: 4 });
      await page.mouse.move(box.x + box.width * 0.6, box.y + box.height + 150, { steps: 4 });
      expect(await voices()).toBe(0);
      await page.mouse.up();
      await expect.poll(voices).toBe(1);
      expect(await saves()).toBeGreaterThan(0);
      const dragged = (await l.calls('save_settings')).at(-1)?.args as { settings: { volume: number } };
      expect(dragged.settings.volume).toBeGreaterThan(0.5);

      // The web view of the launcher hands the release to the element under the pointer; the
      // preview still follows.
      await spaced();
      await page.evaluate(() => {
        const input = document.getElementById('sound-volume')!;
        input.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerId: 1, button: 0 }));
        document.body.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerId: 1, button: 0 }));
      });
      await expect.poll(voices).toBe(2);

      // Keyboard steps save each value and play nothing (a sound would be made in the key's
      // own handler, before the press returns).
      await spaced();
      const before = await saves();
      await slider.focus();
      for (let i = 0; i < 3; i += 1) await page.keyboard.press('ArrowLeft');
      await expect.poll(saves).toBe(before + 3);
      expect(await voices()).toBe(2);
    });
  });

  it('switches every text to Vietnamese at once', async () => {
    await withLauncher({}, async (l) => {
      const { page } = l;
      await l.go('nav-settings');
      await page.selectOption('#launcher-language', 'vi');
      await expect.poll(() => text(l, '.page-heading h1')).toBe('CÀI ĐẶT LAUNCHER');
      expect(await page.locator('#launcher-theme option').allInnerTexts()).toEqual(['Mặc định (Xanh Dạ Quang)', 'Tinh vân Tím']);
      expect(await page.locator('#launcher-language option').allInnerTexts()).toEqual(['Tiếng Việt', 'English']);
      expect(await text(l, '#network-speed')).toBe('Đo tốc độ mạng');
    });
  });

  it('offers the folder Steam found only while none is stored', async () => {
    const steam = { steam_info: { value: { installed: true, linked: false, gamePath: '/steam/common/The Isle' } } };
    await withLauncher({ ...steam, ...settings({ gamePath: '' }) }, async (l) => {
      const { page } = l;
      await l.go('nav-settings');
      await page.waitForSelector('#detect-game');
      await l.clearCalls();
      await page.click('#detect-game');
      await page.waitForSelector('#detect-game', { state: 'detached' });
      const saved = (await l.calls('save_settings'))[0].args as { settings: { gamePath: string } };
      expect(saved.settings.gamePath).toBe('/steam/common/The Isle');
      await expect.poll(async () => (await l.calls('game_info')).length).toBeGreaterThan(0);
    });
    await withLauncher(steam, async (l) => {
      await l.go('nav-settings');
      expect(await l.page.locator('#detect-game').count()).toBe(0);
    });
  });

  it('measures the speed and formats the figures', async () => {
    await withLauncher({ speed_test: { hold: true } }, async (l) => {
      const { page } = l;
      await l.go('nav-settings');
      expect(await page.locator('.connection-metrics strong').allInnerTexts()).toEqual(['—', '—', '—']);
      await page.click('#network-speed');
      await expect.poll(() => page.locator('#network-speed').isDisabled()).toBe(true);
      await l.release('speed_test', { value: { download: 94.56, upload: 0, latency: 37.5 } });
      await expect.poll(() => page.locator('.connection-metrics strong').allInnerTexts()).toEqual([
        '94.6 Mbps',
        '0.0 Mbps',
        '38 ms',
      ]);
      await l.go('nav-overview');
      await l.go('nav-settings');
      expect(await page.locator('.connection-metrics strong').allInnerTexts()).toEqual(['—', '—', '—']);
    });
  });

  it('asks before cleaning the launcher cache and reports the moved files', async () => {
    await withLauncher({ clean_cache: { value: { files: 3, bytes: 1536, reversible: true } } }, async (l) => {
      const { page } = l;
      await l.go('nav-settings');
      await page.click('#settings-clean-cache');
      expect(await page.getByRole('dialog').getByRole('heading', { level: 2 }).innerText()).toBe('Confirm cleanup');
      await page.click('#dialog-confirm');
      await expect.poll(() => l.toast()).toBe('Moved 3 files (1.5 KB) to recovery.');
      expect((await l.calls('clean_cache'))[0].args).toEqual({ target: 'launcher' });
      await page.click('#settings-probe');
      expect((await l.calls('probe_servers')).length).toBeGreaterThan(1);
    });
  });
});

describe('Manage game', () => {
  const progress = (files: number, total: number | null, current: string) => ({
    files,
    bytes: files * 1024,
    total,
    current,
    verified: total !== null,
  });

  it('walks the scan block through progress, result and cancel', async () => {
    await withLauncher({ scan_game: { hold: true }, cancel_scan: { value: null } }, async (l) => {
      const { page } = l;
      await l.go('nav-manage');
      expect(await page.locator('.scan-result').count()).toBe(0);
      await page.click('#scan-files');
      await page.waitForSelector('.scan-result');
      expect(await text(l, '.scan-head strong')).toBe('Scanning…');
      expect(await page.locator('.scan-progress.indeterminate').count()).toBe(1);
      expect(await page.locator('#scan-files').getAttribute('aria-busy')).toBe('true');
      await l.emit('scan-progress', progress(3, 200, 'TheIsle/Content/a.pak'));
      await expect.poll(() => text(l, '.scan-result p')).toBe('TheIsle/Content/a.pak');
      expect(await page.locator('.scan-progress > span').evaluate((e) => (e as HTMLElement).style.width)).toBe('1.5%');
      expect(await page.locator('.scan-progress.indeterminate').count()).toBe(0);
      await page.click('#scan-cancel');
      expect((await l.calls('cancel_scan')).length).toBe(1);
      await l.release('scan_game', {
        value: { files: 12345, bytes: 2048, errors: ['Hash mismatch: a.pak', 'Missing / outside root: b.pak'], issues: 2, verified: true, cancelled: true },
      });
      await expect.poll(() => text(l, '.scan-head strong')).toBe('Scan stopped');
      expect(await text(l, '.scan-head span')).toBe('12,345 files · 2.0 KB');
      expect(await text(l, '.scan-result p')).toBe('SHA-256 comparison: 0 matched, 2 issues.');
      expect(await text(l, '.scan-result pre')).toBe('Hash mismatch: a.pak\nMissing / outside root: b.pak');
      expect(await page.locator('#scan-cancel').count()).toBe(0);
      expect(await page.locator('.scan-progress > span').evaluate((e) => (e as HTMLElement).style.width)).toBe('100%');
    });
  });

  it('shows a failed scan as failed, never as an empty result', async () => {
    await withLauncher({ scan_game: { error: 'Select a game folder in Settings first' } }, async (l) => {
      const { page } = l;
      await l.go('nav-manage');
      await page.click('#scan-files');
      await expect.poll(() => text(l, '.scan-head strong')).toBe('Scan failed');
      expect(await l.toast()).toBe('Select a game folder in Settings first');
      expect(await page.locator('.scan-result.failed').count()).toBe(1);
      expect(await page.locator('#scan-files').isDisabled()).toBe(false);
    });
  });

  it('groups the file count by language', async () => {
    const settings = { ...(baseRules().get_settings as { value: object }).value, language: 'vi' };
    await withLauncher(
      { get_settings: { value: settings }, scan_game: { value: { files: 12345, bytes: 0, errors: [], issues: 0, passed: 0, verified: false, cancelled: false, seconds: 1 } } },
      async (l) => {
        await l.go('nav-manage');
        await l.page.click('#scan-files');
        await expect.poll(() => text(l, '.scan-head strong')).toBe('Kết quả kiểm tra');
        expect(await text(l, '.scan-head span')).toBe('12.345 file · 0 B');
        expect(await text(l, '.scan-result p')).toBe(
          'Đã kiểm tra khả năng đọc file. Chưa có manifest chuẩn để xác minh tính toàn vẹn hoặc sửa file.',
        );
      },
    );
  });

  it('shows the game facts', async () => {
    await withLauncher({ game_info: { value: { installed: true, build: '99', size: 1048576, sizePartial: true } } }, async (l) => {
      await l.go('nav-manage');
      await expect.poll(() => l.page.locator('.game-facts dd').allInnerTexts()).toEqual(
        expect.arrayContaining(['Build 99', '≥ 1.0 MB', '100.0 GB']),
      );
    });
    await withLauncher({ game_info: { value: { installed: false, build: null, size: null, path: null } } }, async (l) => {
      await l.go('nav-manage');
      const values = await l.page.locator('.game-facts dd').allInnerTexts();
      expect(values.slice(0, 2)).toEqual(['—', '—']);
    });
  });

  it('chains the restore dialogs and reports the restored count', async () => {
    await withLauncher(
      { restore_cleanup: { value: 0 }, restore_performance: { value: null }, steam_action: { value: null } },
      async (l) => {
        const { page } = l;
        await l.go('nav-manage');
        const title = () => page.getByRole('dialog').getByRole('heading', { level: 2 }).innerText();
        const flows: [string, string, string, string, unknown][] = [
          ['#restore-cleanup', 'Restore cleaned files?', 'Confirm', 'restore_cleanup', {}],
          ['#restore-preset', 'Restore graphics configuration?', 'Restore', 'restore_performance', {}],
          ['#steam-validate', 'Validate with Steam?', 'Open Steam Verify', 'steam_action', { action: 'verify' }],
        ];
        for (const [button, heading, label, cmd, args] of flows) {
          await page.click('#restore-game');
          expect(await title()).toBe('Restore settings / data');
          await page.click(button);
          expect(await title()).toBe(heading);
          expect(await text(l, '#dialog-confirm')).toBe(label);
          await page.click('#dialog-confirm');
          await page.waitForSelector('.modal-backdrop', { state: 'detached' });
          expect((await l.calls(cmd)).at(-1)?.args).toEqual(args);
          if (cmd === 'restore_cleanup') expect(await l.toast()).toBe('Restored 0 files.');
          if (cmd === 'restore_performance') expect(await l.toast()).toBe('Graphics configuration restored.');
        }
        // One file is counted in the singular.
        await l.setRules({ restore_cleanup: { value: 1 } });
        await page.click('#restore-game');
        await page.click('#restore-cleanup');
        await page.click('#dialog-confirm');
        await expect.poll(() => l.toast()).toBe('Restored 1 file.');
        // Closing a confirmation does not bring the restore dialog back.
        await page.click('#restore-game');
        await page.click('#restore-preset');
        await page.click('#dialog-cancel');
        expect(await page.locator('.modal-backdrop').count()).toBe(0);
      },
    );
  });

  it('sends the maintenance commands with their arguments', async () => {
    await withLauncher(
      {
        optimize_system: { value: { active: 'x' } },
        release_launcher_memory: { value: { released: 0 } },
        'check_updates#update': { value: { version: '2.0.0', notes: 'Notes here' } },
        open_link: { value: null },
        install_client: { value: {} },
      },
      async (l) => {
        const { page } = l;
        await l.go('nav-manage');
        await page.click('#restore-power');
        expect((await l.calls('optimize_system')).at(-1)?.args).toEqual({ restore: true });
        await expect.poll(() => l.toast()).toBe('Power profile restored.');
        await page.click('#optimize-system');
        expect(await text(l, '.dialog-body')).toBe('Switch the system’s power profile to performance.');
        await page.click('#dialog-confirm');
        await expect.poll(() => l.toast()).toBe('The system’s power profile is now performance.');
        expect((await l.calls('optimize_system')).at(-1)?.args).toEqual({ restore: false });
        await page.click('#memory-inspect');
        await expect.poll(() => l.toast()).toBe('Released 0 B');
        await page.click('#launcher-check');
        expect(await page.getByRole('dialog').getByRole('heading', { level: 2 }).innerText()).toBe('Launcher version');
        expect(await page.locator('.dialog-body p').allInnerTexts()).toEqual(['2.0.0', 'Notes here']);
        await page.click('#launcher-download');
        expect((await l.calls('open_link')).at(-1)?.args).toEqual({ kind: 'launcher_download' });
        expect(await page.locator('.modal-backdrop').count()).toBe(1);
        await page.click('#dialog-close');
        // The version running is published: nothing to download.
        await l.setRules({ 'check_updates#update': { value: { version: LAUNCHER_VERSION, notes: 'Notes here' } } });
        await page.click('#launcher-check');
        await page.waitForSelector('.dialog-body .up-to-date');
        expect(await page.locator('.dialog-body p').allInnerTexts()).toEqual([LAUNCHER_VERSION, 'The launcher is up to date.', 'Notes here']);
        expect(await page.locator('#launcher-download').count()).toBe(0);
        await page.click('#dialog-close');
        await page.click('#install-client');
        expect((await l.calls('install_client')).at(-1)?.args).toEqual({});
        await expect.poll(() => l.toast()).toBe('MOD client is ready.');
        await page.click('#smooth-mode');
        await expect.poll(() => page.locator('#smooth-mode.active .tile-check').count()).toBe(1);
        await page.click('#gpu-preset');
        expect(await page.getByRole('dialog').getByRole('heading', { level: 2 }).innerText()).toBe('Reversible performance preset');
      },
    );
  });

  it('shows a refusal in Vietnamese and keeps the busy tile disabled meanwhile', async () => {
    const settings = { ...(baseRules().get_settings as { value: object }).value, language: 'vi' };
    await withLauncher({ get_settings: { value: settings }, release_launcher_memory: { hold: true } }, async (l) => {
      const { page } = l;
      await l.go('nav-manage');
      await page.click('#memory-inspect');
      await expect.poll(() => page.locator('#memory-inspect').isDisabled()).toBe(true);
      await l.release('release_launcher_memory', { error: 'Close The Isle first' });
      await expect.poll(() => l.toast()).toBe('Hãy đóng The Isle trước.');
      expect(await page.locator('#memory-inspect').isDisabled()).toBe(false);
    });
  });
});

describe('Support', () => {
  it('reads service rows defensively and refreshes them', async () => {
    const probe = {
      vanilla: { status: 'reachable', latency: null },
      modded: { status: 'unreachable', latency: null },
      launcher: { status: 'reachable' },
      website: null,
    };
    await withLauncher({ probe_servers: { value: probe } }, async (l) => {
      const { page } = l;
      await l.go('nav-support');
      await expect.poll(() => page.locator('.service-row .badge').allInnerTexts()).toEqual([
        'Online',
        'Offline',
        'Online',
        // After a check, what it could not tell about is not online.
        'Offline',
        'Offline',
      ]);
      expect(await page.locator('.service-row[data-service="0"] .dot.green').count()).toBe(1);
      expect(await page.locator('.service-row[data-service="3"] .dot.green').count()).toBe(0);
      await l.clearCalls();
      await page.click('#service-refresh');
      expect((await l.calls('probe_servers')).length).toBeGreaterThan(0);
    });
  });

  it('opens one FAQ entry at a time', async () => {
    await withLauncher({}, async (l) => {
      const { page } = l;
      await l.go('nav-support');
      const expanded = () => page.locator('.faq > button').evaluateAll((b) => b.map((x) => x.getAttribute('aria-expanded')));
      expect(await expanded()).toEqual(['false', 'false', 'false', 'false']);
      expect(await page.locator('#faq-answer-0').evaluate((e) => (e as HTMLElement).inert)).toBe(true);
      await page.click('#faq-1');
      expect(await expanded()).toEqual(['false', 'true', 'false', 'false']);
      expect(await page.locator('#faq-answer-1').evaluate((e) => (e as HTMLElement).inert)).toBe(false);
      expect(await page.locator('#faq-1').getAttribute('aria-controls')).toBe('faq-answer-1');
      await page.click('#faq-3');
      expect(await expanded()).toEqual(['false', 'false', 'false', 'true']);
      await page.click('#faq-3');
      expect(await expanded()).toEqual(['false', 'false', 'false', 'false']);
      await page.click('#faq-2');
      await l.go('nav-overview');
      await l.go('nav-support');
      expect(await expanded()).toEqual(['false', 'false', 'false', 'false']);
    });
  });

  it('copies the five-line summary and reports a refused clipboard', async () => {
    await withLauncher(
      { system_info: { value: { os: 'Debian', cpuName: 'CPU X', gpu: { name: ['GPU A', 'GPU B'] }, ramTotal: 17179869184 } } },
      async (l) => {
        const { page } = l;
        await l.go('nav-support');
        await expect.poll(() => text(l, '.system-details')).toContain('GPU A, GPU B');
        await page.click('#copy-system');
        await expect.poll(() => l.toast()).toBe('System information copied.');
        expect(await l.clipboard()).toEqual([
          `Ombrevale Launcher ${LAUNCHER_VERSION}\nOS: Debian\nCPU: CPU X\nGPU: ["GPU A","GPU B"]\nRAM: 16.0 GB`,
        ]);
        await l.setRules({ __clipboardRefuses: { value: true } });
        await page.click('#copy-system');
        await expect.poll(() => l.toast()).toBe('NotAllowedError: Write permission denied.');
      },
    );
  });

  it('sends the contact commands and toasts an exported log path only', async () => {
    await withLauncher({ open_link: { value: null }, export_logs: { value: '/home/p/ombrevale-diagnostics.txt' } }, async (l) => {
      const { page } = l;
      await l.go('nav-support');
      await page.click('#join-discord');
      await page.click('#create-ticket');
      expect((await l.calls('open_link')).map((c) => c.args)).toEqual([{ kind: 'discord' }, { kind: 'ticket' }]);
      await page.click('#export-log');
      await expect.poll(() => l.toast()).toBe('Log exported: /home/p/ombrevale-diagnostics.txt');
      await page.click('#guide-3');
      expect(await page.getByRole('dialog').getByRole('heading', { level: 2 }).innerText()).toBe('Playing with mods');
    });
  });
});

describe('Steam account', () => {
  const now = Date.UTC(2027, 0, 15, 12, 0, 0);
  const nowSec = now / 1000;
  const id = '76561198000000001';
  const signedIn = {
    installed: true,
    authenticated: true,
    linked: true,
    id,
    name: 'RexRider',
    sessions: [
      { id: 'a', steamId: id, started: nowSec - (6 * 86400 + 23 * 3600), seconds: 7200, lastSeen: nowSec - 6 * 86400, ended: true },
      { id: 'b', steamId: 'other', started: nowSec - 3600, seconds: 3600, lastSeen: nowSec, ended: true },
      { id: 'c', steamId: id, started: nowSec - (7 * 86400 + 3600), seconds: 7200, lastSeen: nowSec - 7 * 86400 + 3600, ended: true },
    ],
  };

  it('draws the signed-in figures with a fixed clock', async () => {
    await withLauncher(
      { steam_info: { value: signedIn } },
      async (l) => {
        const { page } = l;
        await page.click('#header-settings');
        await page.waitForSelector('.steam-page');
        expect(await page.locator('.launcher.steam-layout').count()).toBe(1);
        await expect.poll(() => page.locator('.account-facts dd').allInnerTexts()).toEqual([
          'RexRider',
          id,
          'Signed in',
          '4.0 h',
          new Date((nowSec - 7 * 86400 + 3600) * 1000).toLocaleString('en-GB'),
          'Unavailable',
          'Unavailable',
        ]);
        expect(await page.locator('.activity-stats strong').allInnerTexts()).toEqual(['2', '—', '3.0 h', '14203617']);
        expect(await page.locator('#steam-unlink.danger').count()).toBe(1);
        expect(await page.locator('#steam-link').count()).toBe(0);
        expect(await page.locator('#copy-steam-0, #copy-steam-1').count()).toBe(2);
        await page.click('#copy-steam-1');
        await expect.poll(() => l.toast()).toBe('Copied.');
        expect(await l.clipboard()).toEqual([id]);
      },
      { now },
    );
  });

  it('draws the not-signed-in state and links through the sign-in sequence', async () => {
    const stored = { ...(baseRules().get_settings as { value: object }).value, steamLinked: true, steamId: id };
    await withLauncher({ set_steam_link: { value: { pending: true } } }, async (l) => {
      const { page } = l;
      await page.click('#nav-support');
      await page.click('#header-settings');
      await page.waitForSelector('#steam-link');
      expect(await page.locator('.account-facts dd').allInnerTexts()).toEqual(['', '', 'Not linked', '', '', '', '']);
      expect(await page.locator('.security-list .badge').first().innerText()).toBe('Not linked');
      expect(await page.locator('#copy-steam-0, #copy-steam-1').count()).toBe(0);
      await page.click('#steam-link');
      expect(await page.locator('.dialog-body p').count()).toBe(2);
      await l.setRules({ get_settings: { value: stored } });
      await l.clearCalls();
      await page.click('#dialog-confirm');
      await page.waitForSelector('.modal-backdrop', { state: 'detached' });
      const order = (await l.calls()).map((c) => c.cmd).filter((c) => ['set_steam_link', 'get_settings', 'save_settings', 'game_info'].includes(c));
      expect(order).toEqual(['set_steam_link', 'game_info', 'get_settings', 'save_settings']);
      const saved = (await l.calls('save_settings'))[0].args as { settings: Record<string, unknown> };
      expect(saved.settings).toMatchObject({ steamLinked: true, steamId: id });
      await page.click('#steam-back');
      await page.waitForSelector('.support-grid');
    });
  });

  it('keeps the address of a sign-in no browser took in sight, in either language, until it completes', async () => {
    const address = 'https://api.example/signin/session-1';
    const failure = `Could not open a browser (No application is registered to open https: addresses). Open this address to sign in: ${address}`;
    const lines = {
      en: 'No browser opened the Steam sign-in page (No application is registered to open https: addresses). Open this address in a browser to sign in:',
      vi: 'Không trình duyệt nào mở được trang đăng nhập Steam (Chưa có ứng dụng nào được đăng ký để mở địa chỉ https:). Hãy mở địa chỉ này trong trình duyệt để đăng nhập:',
    };
    for (const language of ['en', 'vi'] as const) {
      const settings = { ...(baseRules().get_settings as { value: object }).value, language };
      const pending = { installed: true, linked: false, authenticated: false, id: null, name: null, sessions: [], pending: true };
      const rules: Rules = { get_settings: { value: settings }, set_steam_link: { error: failure }, steam_info: { value: pending } };
      await withLauncher(rules, async (l) => {
        const { page } = l;
        await page.click('#header-steam');
        const dialog = page.getByRole('dialog');
        await page.waitForSelector('#sign-in-address');
        expect(await dialog.getByRole('heading', { level: 2 }).innerText()).toBe(
          language === 'vi' ? 'Đăng nhập Steam trong trình duyệt' : 'Sign in with Steam in a browser',
        );
        expect(await page.locator('.dialog-body p').first().innerText()).toBe(lines[language]);
        expect(await page.inputValue('#sign-in-address')).toBe(address);
        expect((await l.calls('set_steam_link'))[0].args).toEqual({ linked: true });
        // Half a minute on, well past a notice's time, the address is still there to copy.
        await l.advance(30_000);
        expect(await page.inputValue('#sign-in-address')).toBe(address);
        await page.click('#copy-sign-in-address');
        expect(await l.clipboard()).toEqual([address]);
        // The player signs in on that page: the Steam polling sees it and the dialog goes.
        await l.setRules({ steam_info: { value: { ...pending, linked: true, authenticated: true, id: '76561198000000042', name: 'Rex', pending: false } } });
        await l.advance(STATUS_MS);
        await page.waitForSelector('.modal-backdrop', { state: 'detached' });
        expect(await text(l, '#header-steam')).toBe('Rex');
      });
    }
  });

  it('forgets the link locally even when the host refuses to unlink', async () => {
    await withLauncher(
      { steam_info: { value: signedIn }, set_steam_link: { error: 'Launcher operation failed' } },
      async (l) => {
        const { page } = l;
        await page.click('#header-settings');
        await page.waitForSelector('#steam-unlink');
        await page.click('#steam-unlink');
        expect(await page.getByRole('dialog').getByRole('heading', { level: 2 }).innerText()).toBe('Remove the local link?');
        expect(await page.locator('#dialog-confirm.danger').count()).toBe(1);
        await page.click('#dialog-confirm');
        await page.waitForSelector('.modal-backdrop', { state: 'detached' });
        expect((await l.calls('set_steam_link'))[0].args).toEqual({ linked: false });
        const saved = (await l.calls('save_settings')).at(-1)?.args as { settings: Record<string, unknown> };
        expect(saved.settings).toMatchObject({ steamLinked: false, steamId: '' });
      },
      { now },
    );
  });

  it('refreshes the local data and switches the account in Steam', async () => {
    await withLauncher({ steam_action: { value: null }, open_link: { error: 'Steam is not locally linked' } }, async (l) => {
      const { page } = l;
      await page.click('#header-settings');
      await page.waitForSelector('#steam-refresh');
      await l.clearCalls();
      await page.click('#steam-refresh');
      await expect.poll(() => l.toast()).toBe('Local Steam data refreshed.');
      expect((await l.calls('steam_info'))[0].args).toEqual({});
      await page.click('#steam-switch');
      expect(await text(l, '#dialog-confirm')).toBe('Open Steam');
      await page.click('#dialog-confirm');
      await page.waitForSelector('.modal-backdrop', { state: 'detached' });
      expect((await l.calls('steam_action'))[0].args).toEqual({ action: 'accounts' });
      await page.click('#steam-profile');
      await expect.poll(() => l.toast()).toBe('Steam is not locally linked');
      expect((await l.calls('open_link'))[0].args).toEqual({ kind: 'steam_profile' });
    });
  });
});
