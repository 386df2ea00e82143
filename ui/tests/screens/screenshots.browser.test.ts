// @vitest-environment node
// Every screen at the default and the smallest window, in both themes, saved under
// ui/test-results/screens for review; each shot also checks that nothing spills sideways.
import { describe, expect, it } from 'vitest';
import { useBrowserSession } from './browser-session';
import { baseRules, openLauncher, WAIT_MS } from './harness';

const session = useBrowserSession();

const id = '76561198000000001';
const news = {
  items: [
    { title: 'Sự kiện săn mồi cuối tuần', body: 'Tham gia sự kiện săn mồi trên server MOD.\nPhần thưởng cho top 3.' },
    { title: 'Bản cập nhật 0.19', body: 'Sửa lỗi đồng bộ HUD và cải thiện hiệu suất máy chủ.' },
    { title: 'Luật mới', body: 'Cập nhật luật PvP trong khu vực làm tổ.' },
  ],
};
const steam = {
  installed: true,
  authenticated: true,
  linked: true,
  id,
  name: 'RexRider',
  sessions: [{ id: 'a', steamId: id, started: 1_800_000_000 - 90_000, seconds: 5400, lastSeen: 1_800_000_000 - 84_600, ended: true }],
};

const scan_game = {
  value: { files: 1834, bytes: 39_000_000_000, errors: ['Hash mismatch: TheIsle/Content/Paks/pakchunk3.pak'], issues: 1, passed: 1833, verified: true, cancelled: false, seconds: 93 },
};

const screens: [string, string[]][] = [
  ['overview', ['#nav-overview']],
  ['play', ['#nav-play']],
  ['settings', ['#nav-settings']],
  ['manage', ['#nav-manage', '#scan-files']],
  ['support', ['#nav-support', '#faq-0']],
  ['steam', ['#header-settings']],
];

describe.each([
  [1672, 941],
  [1100, 700],
])('screens at %ix%i', (width, height) => {
  it.each(['cyan', 'violet'])('theme %s', async (theme) => {
    for (const language of ['vi', 'en']) {
      const settings = { ...(baseRules().get_settings as { value: object }).value, theme, language, reducedEffects: true };
      const l = await openLauncher(
        session.browser,
        session.url,
        {
          ...baseRules(),
          get_settings: { value: settings },
          'check_updates#news': { value: news },
          steam_info: { value: steam },
          scan_game,
        },
        { width, height, now: 1_800_000_000_000 },
      );
      try {
        // English is looked at on one screen only; every screen is checked in Vietnamese.
        for (const [name, clicks] of language === 'vi' ? screens : screens.filter(([n]) => n === 'settings')) {
          for (const selector of clicks) await l.page.click(selector);
          // The screen has settled: no one-off animation or transition is still under way.
          await l.page.waitForFunction(() =>
            document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity),
          );
          // The page never scrolls sideways: content that spills shows as a horizontal overflow.
          const spill = await l.page.locator('.page-scroll').evaluate((el) => el.scrollWidth - el.clientWidth);
          expect(spill, `${name} spills sideways`).toBeLessThanOrEqual(1);
          await l.shot(`${name}-${width}x${height}-${theme}-${language}`);
        }
      } finally {
        await l.close();
      }
    }
  }, 10 * WAIT_MS);
});

// Every screen with full effects, the ambient effects drawn as they stand at the same moments
// of their cycles and every one-off animation at its end, so two builds can be laid side by side
// frame for frame.
const MOMENTS_MS = [0, 1_300, 3_100];

describe('screens with full effects at 1672x941', () => {
  it.each(['cyan', 'violet'])('theme %s', async (theme) => {
    const settings = { ...(baseRules().get_settings as { value: object }).value, theme, language: 'vi', reducedEffects: false };
    const l = await openLauncher(
      session.browser,
      session.url,
      { ...baseRules(), get_settings: { value: settings }, 'check_updates#news': { value: news }, steam_info: { value: steam }, scan_game },
      { width: 1672, height: 941, now: 1_800_000_000_000, motion: true },
    );
    try {
      await l.page.waitForFunction(() => document.documentElement.getAttribute('data-effects') === 'full');
      for (const [name, clicks] of screens) {
        for (const selector of clicks) await l.page.click(selector);
        await l.page.evaluate(() => document.fonts.ready);
        for (const moment of MOMENTS_MS) {
          await l.page.evaluate((at) => {
            document.querySelector('.page-scroll')?.scrollTo(0, 0);
            const ambient = (window as unknown as { __ovTestHooks: { ambient?: { setActive(on: boolean): void; drawAt(t: number): void } } }).__ovTestHooks.ambient;
            ambient?.setActive(false);
            ambient?.drawAt(at);
            for (const a of document.getAnimations()) {
              // A build whose ambient effects are endless CSS animations: stop them at the moment.
              if (a.effect?.getComputedTiming().iterations === Infinity) {
                a.pause();
                a.currentTime = at;
              } else {
                a.finish();
              }
            }
          }, moment);
          await l.shot(`full-${name}-${theme}-${moment}`);
        }
      }
    } finally {
      await l.close();
    }
  }, 10 * WAIT_MS);
});
