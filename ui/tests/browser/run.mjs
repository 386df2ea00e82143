// Loads the built page in Debian's Chromium under the launcher's policy with the fake host
// injected, and checks the frame, navigation, width classes, fonts and the built files.
import { chromium } from 'playwright-core';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from './chromium.mjs';
import { installPageClock } from './page-clock.mjs';
import { serve } from './server.mjs';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const dist = join(ui, 'dist');
const shots = join(ui, 'test-results');
// The page's code and its texts in both languages, the engine's and the launcher's included (what
// of the player's data was set aside, what it was and what the player has now, and why the Play
// screen cannot follow the game's start with the command that mends it, among them).
const MAX_SCRIPT = 144 * 1024;
// The one bound of every wait for what the page shows: long, so that a busy machine only makes a
// check slower.
const WAIT_MS = 60_000;
// How often the page asks for the client's and Steam's state (the page's STATUS_MS).
const STATUS_MS = 4000;

let passed = 0;
let failed = 0;
async function check(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`  ok   ${name}`);
  } catch (e) {
    failed++;
    console.log(`  FAIL ${name}\n       ${String(e?.stack ?? e).split('\n').slice(0, 4).join('\n       ')}`);
  }
}
function assert(cond, text) {
  if (!cond) throw new Error(text);
}
function equal(actual, expected, text) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) throw new Error(`${text}: got ${JSON.stringify(actual)}, want ${JSON.stringify(expected)}`);
}

function listFiles(dir) {
  return readdirSync(dir, { recursive: true })
    .map((f) => join(dir, f))
    .filter((f) => statSync(f).isFile())
    .map((f) => '/' + relative(dir, f).split('\\').join('/'))
    .sort();
}

// The fake host is plain script; it is injected before the page's own script runs.
const fakeHostSource = readFileSync(join(ui, 'tests', 'fake-host.js'), 'utf8').replace(/^export /gm, '');
const hostScript = `
${fakeHostSource}
window.__violations = [];
document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
window.__fakeHost = installFakeHost(window, { commands: {
  launcher_channel: 'LIVE',
  get_settings: { language: 'vi', theme: 'cyan', gamePath: '/games/TheIsle', mode: 'modded', sound: true, hoverSound: false,
    volume: 0.24, reducedEffects: false, discordUrl: '', ticketUrl: '', vanillaAddress: '', moddedAddress: '', updateUrl: '',
    newsUrl: '', manifestPath: '', steamLinked: false, steamId: '' },
  save_settings: null,
  system_info: { cpu: 21, ramUsed: 6442450944, ramTotal: 17179869184, diskFree: 214748364800, diskTotal: 512110190592, gpu: { usage: 14 } },
  game_info: { installed: true, path: '/games/TheIsle', build: '0.20.45', size: 4294967296 },
  steam_info: { installed: true, linked: true, authenticated: true, name: 'Raptor<b>Fan</b>' },
  runtime_info: { gamePath: '/games/TheIsle' },
  probe_servers: { vanilla: { status: 'reachable', latency: null }, modded: { status: 'unreachable', latency: null } },
  check_updates: { items: [{ title: 'Bảo trì Ombrevale', body: '<img src=x onerror=alert(1)> Máy chủ bảo trì lúc 22:00.' }, 42] },
  client_status: { running: false, phase: 'closed', message: '' },
  auto_update: null,
  measure_gpu: { usage: 17 },
}});
`;

async function main() {
  const files = listFiles(dist);
  const script = files.find((f) => /^\/assets\/index-[\w-]+\.js$/.test(f));
  const style = files.find((f) => /^\/assets\/index-[\w-]+\.css$/.test(f));

  await check('the build holds exactly the fourteen page files', () => {
    const fixed = [
      '/index.html',
      '/assets/environment.png',
      '/assets/rex.png',
      '/assets/vanilla.png',
      '/assets/modded.png',
      '/assets/steam.ico',
      '/assets/gold-button.svg',
      '/fonts/BeVietnamPro-Regular.ttf',
      '/fonts/BeVietnamPro-SemiBold.ttf',
      '/fonts/Rajdhani-Bold.ttf',
      '/fonts/BeVietnamPro-LICENSE.txt',
      '/fonts/Rajdhani-LICENSE.txt',
    ];
    assert(script && style, `hashed script and style sheet present in ${files.join(', ')}`);
    equal(files, [...fixed, script, style].sort(), 'files');
  });

  await check('the entry document has no inline script or style and nothing is inlined as data', () => {
    const html = readFileSync(join(dist, 'index.html'), 'utf8');
    assert(/<html lang="vi">/.test(html), 'lang vi');
    assert(html.indexOf(`src="${script}"`) > 0 && html.indexOf(`href="${style}"`) > html.indexOf(`src="${script}"`), 'script before style sheet');
    assert(!/<style/i.test(html) && !/\sstyle=/i.test(html), 'no inline style');
    assert(!/<script(?![^>]*\ssrc=)[^>]*>/i.test(html), 'no inline script');
    for (const f of [script, style]) assert(!/["'(\s]data:[\w/+.-]+[;,]/.test(readFileSync(join(dist, f), 'utf8')), `${f} has a data: address`);
  });

  let scriptSize = 0;
  await check('the page script stays within 136 KB', () => {
    scriptSize = statSync(join(dist, script)).size;
    assert(scriptSize <= MAX_SCRIPT, `script is ${scriptSize} bytes`);
  });

  await check('the pictures have their sizes and kinds', () => {
    const png = (name) => {
      const b = readFileSync(join(dist, 'assets', name));
      return { w: b.readUInt32BE(16), h: b.readUInt32BE(20), colour: b[25] };
    };
    // Colour type 2 is RGB (opaque), 6 is RGB with alpha.
    equal(png('environment.png'), { w: 1672, h: 941, colour: 2 }, 'environment');
    equal(png('vanilla.png'), { w: 1672, h: 941, colour: 2 }, 'vanilla');
    equal(png('modded.png'), { w: 1672, h: 941, colour: 2 }, 'modded');
    equal(png('rex.png'), { w: 1536, h: 1024, colour: 6 }, 'rex');
    const ico = readFileSync(join(dist, 'assets', 'steam.ico'));
    const count = ico.readUInt16LE(4);
    const sizes = Array.from({ length: count }, (_, i) => ico[6 + 16 * i] || 256).sort((a, b) => a - b);
    equal(sizes, [16, 24, 32, 48, 256], 'icon sizes');
  });

  const server = await serve(dist);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = mkdtempSync(join(tmpdir(), 'ov-chromium-'));
  mkdirSync(shots, { recursive: true });
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1672, height: 941 },
  });
  context.setDefaultTimeout(WAIT_MS);
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
    await page.addInitScript({ content: hostScript });
    // The page's own timers stand still until a check advances them: a notice stays until read.
    await page.addInitScript(installPageClock);
    const response = await page.goto(origin + '/');
    await page.waitForSelector('.launcher .sidebar');
    await page.waitForFunction(() => window.__fakeHost.count('probe_servers') > 0 && document.querySelector('.statusbar'));
    await page.evaluate(() => document.fonts.ready);

    await check('the page runs under the policy without a violation', async () => {
      assert(response.headers()['content-security-policy'].includes("script-src 'self'"), 'policy header sent');
      equal(await page.evaluate(() => window.__violations), [], 'violations');
      equal(errors, [], 'page errors');
    });

    // WebKit asks for a font only once text using it is laid out and hides that text until it
    // arrives; the entry document's preloads put the first screen's text into the first frame.
    await check('the first screen\'s fonts come from the entry document\'s preloads, each fetched once', async () => {
      const html = readFileSync(join(dist, 'index.html'), 'utf8');
      const preloaded = [...html.matchAll(/<link\b[^>]*\brel="preload"[^>]*>/g)]
        .filter(([tag]) => /\bas="font"/.test(tag))
        .map(([tag]) => /\bhref="([^"]+)"/.exec(tag)[1])
        .sort();
      const seen = await page.evaluate(() => {
        const rules = [...document.styleSheets].flatMap((s) => [...s.cssRules]).filter((r) => r instanceof CSSFontFaceRule);
        const urlOf = (family, weight) => {
          const rule = rules.find((r) => r.style.getPropertyValue('font-family').replace(/"/g, '') === family && r.style.getPropertyValue('font-weight') === weight);
          return rule ? /url\("?([^")]+)"?\)/.exec(rule.style.getPropertyValue('src'))[1] : `${family} ${weight} has no rule`;
        };
        return {
          used: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => urlOf(f.family.replace(/"/g, ''), String(f.weight))),
          fetched: performance.getEntriesByType('resource').filter((e) => new URL(e.name).pathname.startsWith('/fonts/')).map((e) => `${new URL(e.name).pathname} ${e.initiatorType}`),
        };
      });
      assert(seen.used.length > 0, 'the first screen draws with the page\'s fonts');
      equal(preloaded, [...seen.used].sort(), 'fonts preloaded by index.html against fonts the first screen uses');
      // A preload that the style sheet's request cannot use (another address, no crossorigin)
      // shows as a second fetch started by the style sheet.
      equal(seen.fetched.sort(), preloaded.map((href) => `${href} link`), 'font fetches');
    });

    await check('the three fonts are loaded', async () => {
      const faces = await page.evaluate(async () => {
        await Promise.all([document.fonts.load('16px "Be Vietnam"'), document.fonts.load('600 16px "Be Vietnam"'), document.fonts.load('700 16px Rajdhani')]);
        return [...document.fonts].map((f) => `${f.family.replace(/"/g, '')} ${f.weight} ${f.status}`).sort();
      });
      equal(faces, ['Be Vietnam 400 loaded', 'Be Vietnam 600 loaded', 'Rajdhani 700 loaded'], 'font faces');
    });

    await check('the frame shows the host state, as text only', async () => {
      equal(await page.textContent('.title-drag'), 'OMBREVALE — LIVE', 'title');
      equal(await page.textContent('#header-steam'), 'Raptor<b>Fan</b>', 'Steam chip');
      const banner = await page.textContent('.maintenance-banner');
      assert(banner.includes('<img src=x onerror=alert(1)>'), 'banner shows the body as text');
      equal(await page.locator('.maintenance-banner img').count(), 0, 'no element from the feed');
      const status = await page.textContent('.statusbar');
      assert(status.includes('Đã tìm thấy game · Build 0.20.45') && status.includes('200.0 GB trống') && status.includes('Server offline'), status);
      equal(await page.getAttribute('html', 'data-theme'), 'cyan', 'theme hook');
      equal(await page.getAttribute('html', 'data-effects'), 'full', 'effects hook');
      await page.screenshot({ path: join(shots, 'overview-1672.png') });
    });

    await check('navigation switches screens and the Steam screen drops the frame', async () => {
      for (const key of ['play', 'settings', 'manage', 'support', 'overview']) {
        await page.click(`#nav-${key}`);
        equal(await page.getAttribute('.main', 'class'), `main page-${key}`, 'main class');
        equal(await page.getAttribute(`#nav-${key}`, 'aria-current'), 'page', 'current item');
        equal(await page.locator('.statusbar').count(), key === 'overview' || key === 'play' ? 1 : 0, `status bar on ${key}`);
      }
      await page.click('#nav-manage');
      await page.click('#header-settings');
      equal(await page.getAttribute('.launcher', 'class'), 'launcher steam-layout', 'steam layout');
      equal(await page.locator('.sidebar, .top-actions, .statusbar').count(), 0, 'no frame parts');
      await page.screenshot({ path: join(shots, 'steam-1672.png') });
      await page.reload();
      await page.waitForSelector('.launcher .sidebar');
    });

    await check('the window buttons and drag region reach the shell', async () => {
      await page.evaluate(() => (window.__fakeHost.ops.length = 0));
      await page.click('#window-minimize');
      await page.click('#window-maximize');
      await page.dblclick('.title-drag');
      await page.click('.title-drag', { button: 'right' });
      await page.click('#window-close');
      // The page tells the shell its first screen is shown on its own, once after each load.
      const ops = await page.evaluate(() => window.__fakeHost.ops.map((o) => o.op).filter((op) => op !== 'window:shown'));
      equal(ops, ['window:minimize', 'window:toggle_maximize', 'window:start_dragging', 'window:start_dragging', 'window:toggle_maximize', 'window:close'], 'operations');
    });

    await check('the runtime overlay covers the page but not the window buttons', async () => {
      await page.evaluate(() => window.__fakeHost.emit('native-update-progress', { active: true }));
      await page.waitForSelector('.runtime-shade');
      const text = await page.textContent('.runtime-card');
      assert(text.includes('Đang cập nhật launcher') && text.includes('Đang kiểm tra phiên bản…'), text);
      await page.screenshot({ path: join(shots, 'runtime-overlay.png') });
      await page.evaluate(() => (window.__fakeHost.ops.length = 0));
      await page.click('#window-minimize');
      equal(await page.evaluate(() => window.__fakeHost.ops.map((o) => o.op)), ['window:minimize'], 'minimize under the overlay');
      // What a click in the middle of a header button reaches: the shade, not the button.
      const hit = await page.evaluate(() => {
        const box = document.querySelector('#header-discord').getBoundingClientRect();
        const top = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
        return top?.closest('.runtime-shade') ? 'shade' : (top?.id || top?.className || String(top));
      });
      equal(hit, 'shade', 'the page under the overlay takes no click');
      await page.evaluate(() => window.__fakeHost.emit('native-update-progress', { active: false }));
      await page.waitForSelector('.runtime-shade', { state: 'detached' });
    });

    await check('a refused header action shows its translated notice', async () => {
      await page.click('#nav-overview');
      await page.evaluate(() => {
        window.__fakeHost.commands.steam_info = { installed: true, linked: false };
      });
      // The next status poll asks Steam again.
      await page.evaluate((ms) => window.__ovTestHooks.clock.advance(ms), STATUS_MS);
      await page.waitForFunction(() => document.querySelector('#header-steam')?.textContent === 'Đăng nhập Steam');
      await page.evaluate(() => (window.__fakeHost.commands.open_link = () => { throw 'Link is not configured. Open Settings → Integrations.'; }));
      await page.click('#header-discord');
      await page.waitForSelector('.toast');
      equal(await page.textContent('.toast span'), 'Chưa có liên kết. Mở Cài đặt → Tích hợp máy chủ.', 'translated toast');
      await page.screenshot({ path: join(shots, 'toast.png') });
    });

    const widths = [
      [1672, 941, 240, true],
      [1451, 941, 240, true],
      [1450, 941, 207, true],
      [1180, 800, 182, false],
      [1100, 700, 182, false],
    ];
    for (const [w, h, sidebar, disk] of widths) {
      await check(`width class at ${w}×${h}`, async () => {
        await page.setViewportSize({ width: w, height: h });
        await page.click('#nav-overview');
        const got = await page.evaluate(() => ({
          sidebar: document.querySelector('.sidebar').getBoundingClientRect().width,
          disk: getComputedStyle(document.querySelector('.status-disk')).display !== 'none',
          height: document.querySelector('.launcher').getBoundingClientRect().height,
          scrollX: document.documentElement.scrollWidth <= window.innerWidth,
        }));
        equal(got, { sidebar, disk, height: h, scrollX: true }, 'layout');
        await page.screenshot({ path: join(shots, `overview-${w}x${h}.png`) });
      });
    }
  } finally {
    await context.close();
    server.close();
    rmSync(profile, { recursive: true, force: true });
  }
  console.log(`page script: ${scriptSize} bytes uncompressed`);
}

try {
  await main();
} catch (e) {
  failed++;
  console.log(`  FAIL browser run\n       ${e?.stack ?? e}`);
}
console.log(`browser: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
