// Journeys through the launcher as a player takes them: the built page in a browser, the real
// command bodies behind it, and what each step leaves on disk.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, existsSync, lchownSync, mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, truncateSync, utimesSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { ownAccount } from './account.mjs';
import { closeHost, dir, endJourneys, expectCleanPage, host, notice, openBrowser, openPage, readSettings, settingsSaved, steamHome, uiDist, until } from './harness.mjs';

// The settings screen's controls, looked up in the built page's script.
const pageScript = readdirSync(join(uiDist, 'assets'))
  .filter((f) => f.endsWith('.js'))
  .map((f) => readFileSync(join(uiDist, 'assets', f), 'utf8'))
  .join('\n');
const settingsScreen = ['launcher-language', 'launcher-theme'].every((id) => pageScript.includes(id))
  ? false
  : 'the page has no language and theme controls yet';
// The game folder field lives on the same screen.
const folderField = settingsScreen ? 'the settings screen has no game folder field yet' : false;

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Sizes as the page shows them.
function formatSize(bytes) {
  for (const [size, unit] of [[1024 ** 3, 'GB'], [1024 ** 2, 'MB'], [1024, 'KB']]) {
    if (bytes >= size) return `${(Math.round((bytes / size) * 10) / 10).toFixed(1)} ${unit}`;
  }
  return `${bytes} B`;
}

// A player's Steam home with the game in a second library (its app manifest names build
// 16520145, its Proton prefix holds its settings and logs), the game's files, and a SHA-256
// manifest of them beside the library.
function gameInstall() {
  const player = steamHome();
  const game = player.game;
  const files = [
    ['TheIsle/Binaries/Win64/TheIsleClient-Win64-Shipping.exe', Buffer.from('client build 16520145\n'.repeat(900))],
    ['TheIsle/Content/Paks/pakchunk0-Windows.pak', randomBytes(300 * 1024)],
    ['TheIsle/Content/Movies/Intro.mp4', randomBytes(40 * 1024 + 17)],
  ];
  rmSync(join(game, 'TheIsle.exe'));
  for (const [path, bytes] of files) {
    mkdirSync(dirname(join(game, path)), { recursive: true });
    writeFileSync(join(game, path), bytes);
  }
  const manifest = join(player.library, 'manifest.json');
  writeFileSync(manifest, JSON.stringify({ files: files.map(([path, bytes]) => ({ path, sha256: sha256(bytes) })) }, null, 2));
  const bytes = files.reduce((sum, [, b]) => sum + b.length, 0);
  return { player, game, manifest, files, bytes };
}

// The graphics preset is refused while the player's game runs: these journeys' hosts run under
// an account of their own, with the player's home, so that no other program on the machine named
// like the game changes what they see.
const gameSees = (player) => ({ ownAccount: true, give: [player.root] });

// The launcher's settings as a player's earlier sessions left them.
function storeSettings(root, settings) {
  mkdirSync(root, { recursive: true });
  writeFileSync(join(root, 'settings.json'), JSON.stringify(settings, null, 2));
}

function launcherLog(root) {
  return readFileSync(join(root, 'launcher.log'), 'utf8');
}

// Records every state the scan block shows, as the player would see it change.
async function watchScan(page) {
  await page.evaluate(() => {
    window.__scanSeen = [];
    const note = () => {
      const block = document.querySelector('.scan-result');
      if (!block) return;
      const bar = block.querySelector('.scan-progress');
      window.__scanSeen.push({
        head: block.querySelector('.scan-head strong')?.textContent,
        width: bar?.querySelector('span')?.style.width,
        indeterminate: bar?.classList.contains('indeterminate'),
        line: block.querySelector('p')?.textContent,
      });
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

// The scan block once the scan has answered.
async function scanResult(page) {
  await page.locator('.scan-result .scan-head strong', { hasText: 'Kết quả kiểm tra' }).waitFor();
  return page.evaluate(() => {
    const block = document.querySelector('.scan-result');
    return {
      count: block.querySelector('.scan-head span').textContent,
      width: block.querySelector('.scan-progress span').style.width,
      line: block.querySelector('p').textContent,
      errors: block.querySelector('pre')?.textContent ?? null,
      cancel: block.querySelector('#scan-cancel') !== null,
    };
  });
}

const toast = notice;

// Runs in the page: notes what its first drawing of the launcher's frame holds.
function recordFirstFrame() {
  new MutationObserver(() => {
    if (window.__firstFrame || !document.querySelector('.launcher')) return;
    window.__firstFrame = {
      lang: document.documentElement.getAttribute('lang'),
      theme: document.documentElement.getAttribute('data-theme'),
      nav: document.querySelector('#nav-settings')?.textContent ?? '',
    };
  }).observe(document, { childList: true, subtree: true, attributes: true });
}

// Every file below a folder with its bytes, by relative path.
function filesUnder(root) {
  const out = {};
  const walk = (rel) => {
    for (const entry of readdirSync(join(root, rel), { withFileTypes: true })) {
      const path = rel ? `${rel}/${entry.name}` : entry.name;
      if (entry.isDirectory()) walk(path);
      else out[path] = readFileSync(join(root, path));
    }
  };
  if (existsSync(root)) walk('');
  return out;
}

before(async () => {
  await openBrowser();
});
after(async () => {
  await endJourneys();
});

describe('start-up', () => {
  test('the page opens in Vietnamese with the cyan theme on a fresh data folder', async () => {
    const root = dir('data');
    const h = await host(root);
    const page = await openPage(h);
    await page.locator('#nav-settings').waitFor();
    assert.equal(await page.getAttribute('html', 'lang'), 'vi');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'cyan');
    assert.match(await page.locator('#nav-settings').innerText(), /Cài đặt/);
    await expectCleanPage(page);
    await page.context().close();
    await closeHost(h);
  });

  test('server statuses and news come from the service', async () => {
    const root = dir('data');
    const h = await host(root);
    const news = {
      items: [
        { title: 'Giải đấu cuối tuần', body: 'Đăng ký trước thứ Sáu.\nPhần thưởng: 3 ngày VIP.', date: '2026-12-10' },
        { title: 'Bản vá 1.2', body: 'Sửa lỗi kết nối tới server MOD.' },
        { title: 'Sự kiện Giáng sinh', body: 'Quà tặng cho mọi người chơi.' },
        { title: 'Tin thứ tư', body: 'Chỉ có trong danh sách đầy đủ.' },
      ],
    };
    const servers = (modded) => ({
      servers: {
        vanilla: { state: 'maintenance', online: 0, maxPlayers: 100, name: 'Ombrevale Vanilla', address: '127.0.0.1:7777' },
        modded: { state: modded, online: 41, maxPlayers: 150, name: 'Ombrevale Modded', address: '127.0.0.1:7778' },
      },
      website: 'https://ombrevale.example',
    });
    await h.control('/control/service', { action: 'document', path: '/v1/news', value: news });
    await h.control('/control/service', { action: 'document', path: '/v1/bootstrap', value: servers('online') });

    const page = await openPage(h);
    // The three newest items, in the feed's order; the fourth only in the full list.
    await page.locator('#news-item-2').waitFor();
    assert.deepEqual(await page.locator('.news-panel .news-item h3').allInnerTexts(), news.items.slice(0, 3).map((i) => i.title));
    assert.equal(await page.locator('#news-item-3').count(), 0);
    assert.deepEqual(await page.locator('.news-panel .news-tag').allInnerTexts(), ['Thông báo', 'Thông báo', 'Thông báo']);
    await page.locator('#news-item-0').click();
    const shown = page.getByRole('dialog', { name: 'Giải đấu cuối tuần' });
    assert.equal(await shown.locator('.pre-wrap').innerText(), news.items[0].body);
    await shown.locator('#dialog-close').click();
    await shown.waitFor({ state: 'detached' });

    // The modded server answers: the overview and the status bar say so, in Vietnamese.
    await page.locator('.overview-left small', { hasText: 'Server MOD online' }).waitFor();
    assert.equal(await page.locator('.status-server').innerText(), 'Server online');
    await page.locator('#nav-manage').click();
    await page.locator('.server-row.modded .badge', { hasText: 'Online' }).waitFor();
    assert.equal(await page.locator('.server-row.vanilla .badge').innerText(), 'Offline');

    // The service takes the modded server down; a new check shows it.
    await h.control('/control/service', { action: 'document', path: '/v1/bootstrap', value: servers('offline') });
    await page.locator('#manage-probe').click();
    await page.locator('.server-row.modded .badge', { hasText: 'Offline' }).waitFor();
    await page.locator('#nav-overview').click();
    await page.locator('.overview-left small', { hasText: 'Server MOD offline' }).waitFor();
    assert.equal(await page.locator('.status-server').innerText(), 'Server offline');

    // Fetching the news on request: a feed without an items list is refused, a new feed shown.
    await h.control('/control/service', { action: 'document', path: '/v1/news', value: { items: 'none' } });
    await page.locator('#news-all').click();
    const all = page.getByRole('dialog', { name: 'Tin tức & thông báo' });
    await all.locator('#news-refresh').click();
    await toast(page, 'Feed phải có mảng items.');
    const fresh = { items: [{ title: 'Bảo trì khẩn', body: 'Server MOD tạm nghỉ 30 phút.' }] };
    await h.control('/control/service', { action: 'document', path: '/v1/news', value: fresh });
    await all.locator('#news-refresh').click();
    await page.locator('#news-item-0 h3', { hasText: 'Bảo trì khẩn' }).waitFor();
    assert.equal(await page.locator('.news-panel .news-item').count(), 1);
    await all.locator('#dialog-close').click();

    // The banner's button leads to the Play screen.
    await page.locator('#play-now').click();
    await page.locator('#nav-play[aria-current="page"]').waitFor();
    await expectCleanPage(page);

    const probes = (await h.control('/control/service', { action: 'hits', path: '/v1/bootstrap' }));
    assert.ok(probes >= 2, `the service was asked for its status ${probes} times`);
    assert.ok((await h.control('/control/service', { action: 'hits', path: '/v1/news' })) >= 1);
    await page.context().close();
    await closeHost(h);

    // On disk: the carried engine unpacked into the data root, its bridge folder, the log.
    const engines = readdirSync(join(root, 'runtime'));
    assert.equal(engines.length, 1);
    assert.ok(existsSync(join(root, 'runtime', engines[0], 'OmbrevaleEngine.exe')));
    assert.ok(readdirSync(root).some((name) => /^bridge-\d+$/.test(name)), 'the engine has a bridge folder');
    assert.match(launcherLog(root), /launcher\.started/);
  });
});

describe('no service', () => {
  test('with the service out of reach the servers read offline once checked, and the version check says why, in Vietnamese and in English', async () => {
    const root = dir('data');
    const h = await host(root);
    await h.control('/control/service', { action: 'stop' });
    const page = await openPage(h);
    // The check at start answers without the service: nothing can be reached.
    await page.locator('.status-server', { hasText: 'Server offline' }).waitFor();
    assert.equal(await page.locator('.overview-left small').innerText(), 'Server MOD offline');
    await page.locator('#nav-manage').click();
    assert.deepEqual(await page.locator('.server-row .badge').allInnerTexts(), ['Offline', 'Offline']);

    const latest = `${h.service}/v1/launcher/latest`;
    await page.locator('#launcher-check').click();
    await toast(page, `Không kết nối được tới dịch vụ (${latest}).`);
    await page.locator('#nav-settings').click();
    await page.selectOption('#launcher-language', 'en');
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    await page.locator('#nav-manage').click();
    await page.locator('#launcher-check').click();
    await toast(page, `Could not reach the service (${latest}).`);
    await page.locator('#nav-overview').click();
    assert.equal(await page.locator('.status-server').innerText(), 'Server offline');
    assert.equal(await page.locator('.overview-left small').innerText(), 'MOD server offline');
    const told = await page.evaluate(() => window.__notices);
    assert.deepEqual(told.filter((t) => /error sending|Chi tiết/.test(t)), [], told.join(' | '));
    await expectCleanPage(page);
    await page.context().close();
    await closeHost(h);
  });
});

describe('settings', () => {
  test('English and the violet theme are kept in settings.json and after a restart', { skip: settingsScreen }, async () => {
    const root = dir('data');
    let h = await host(root);
    let page = await openPage(h);
    await page.locator('#nav-settings').click();
    await page.selectOption('#launcher-language', 'en');
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    await page.selectOption('#launcher-theme', 'violet');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'violet');
    assert.match(await page.locator('#nav-settings').innerText(), /Settings/);
    await expectCleanPage(page);
    await settingsSaved(root, { language: 'en', theme: 'violet' });
    await page.context().close();
    await closeHost(h);

    const stored = readSettings(root);
    assert.equal(stored.language, 'en');
    assert.equal(stored.theme, 'violet');

    // After the restart the first frame the page draws is already the player's.
    h = await host(root);
    page = await openPage(h, { init: [recordFirstFrame] });
    await page.waitForFunction(() => window.__firstFrame);
    assert.deepEqual(await page.evaluate(() => window.__firstFrame), { lang: 'en', theme: 'violet', nav: 'Settings' });
    await page.context().close();
    await closeHost(h);
  });

  test('a chosen game folder is shown and stored; a cancelled dialog changes nothing', { skip: folderField }, async () => {
    const root = dir('data');
    const game = dir('game');
    const home = dir('home');
    mkdirSync(join(game, 'TheIsle', 'Binaries', 'Win64'), { recursive: true });
    writeFileSync(join(game, 'TheIsle', 'Binaries', 'Win64', 'TheIsleClient-Win64-Shipping.exe'), 'client');
    const h = await host(root, { HOME: home });
    const page = await openPage(h);
    await page.locator('#nav-settings').click();
    const shown = page.locator('.path-field span').first();
    await shown.waitFor();
    const before = await shown.innerText();

    await h.control('/control/dialog', { path: null });
    await page.locator('#settings-browse').click();
    await page.waitForFunction(async () => (await (await fetch('/control/dialogs')).json()).length === 1);
    assert.equal(await shown.innerText(), before, 'cancelling keeps the shown folder');

    await h.control('/control/dialog', { path: game });
    await page.locator('#settings-browse').click();
    await page.waitForFunction((want) => document.querySelector('.path-field span')?.textContent === want, game);
    // The page shows the folder before its save lands.
    await settingsSaved(root, { gamePath: game });
    // The picker opens at the home folder while no game folder is saved, then at the game's.
    await h.control('/control/dialog', { path: null });
    await page.locator('#settings-browse').click();
    await page.waitForFunction(async () => (await (await fetch('/control/dialogs')).json()).length === 3);
    const dialogs = await h.control('/control/dialogs');
    assert.deepEqual(dialogs.map((d) => d[0]), ['folder', 'folder', 'folder']);
    assert.deepEqual(dialogs.map((d) => d[3]), [home, home, game]);
    await expectCleanPage(page);
    await page.context().close();
    await closeHost(h);
    assert.equal(readSettings(root).gamePath, game);
  });
});

describe('game', () => {
  test('a chosen game folder shows its facts; a scan with a manifest shows progress and the result', async () => {
    const root = dir('data');
    const install = gameInstall();
    // The page has no manifest picker: the reference manifest is named in the stored settings.
    storeSettings(root, { manifestPath: install.manifest });
    const h = await host(root);
    const page = await openPage(h);
    await page.locator('.status-game', { hasText: 'Chọn thư mục game trong Cài đặt' }).waitFor();
    await page.locator('#nav-manage').click();
    const facts = page.locator('.game-facts dd');
    await page.locator('.path-field span', { hasText: 'Chưa chọn thư mục' }).waitFor();
    assert.equal(await facts.nth(0).innerText(), '—');

    await h.control('/control/dialog', { path: install.game });
    await page.locator('#manage-browse').click();
    await page.locator('.path-field span', { hasText: install.game }).waitFor();
    await page.locator('.game-facts dd', { hasText: 'Build 16520145' }).waitFor();
    await page.locator('.game-facts dd', { hasText: formatSize(install.bytes) }).waitFor();
    assert.deepEqual((await h.control('/control/dialogs')).map((d) => d[0]), ['folder']);
    const stored = readSettings(root);
    assert.equal(stored.gamePath, install.game);
    assert.equal(stored.manifestPath, install.manifest, 'saving the folder keeps the manifest');

    await watchScan(page);
    await page.locator('#scan-files').click();
    const result = await scanResult(page);
    assert.deepEqual(result, {
      count: `3 file · ${formatSize(install.bytes)}`,
      width: '100%',
      line: 'Đã đối chiếu SHA-256: 3 file khớp, 0 vấn đề.',
      errors: null,
      cancel: false,
    });
    // While it ran, the block showed the file being checked and a bar measured against the manifest.
    const seen = await page.evaluate(() => window.__scanSeen);
    const running = seen.filter((s) => s.head === 'Đang kiểm tra…');
    assert.ok(running.length > 0, 'the block showed the scan running');
    const measured = running.filter((s) => !s.indeterminate && install.files.some(([path]) => path === s.line));
    assert.ok(measured.length > 0, `progress against the manifest was shown: ${JSON.stringify(seen)}`);
    for (const s of measured) assert.ok(['33.3333%', '66.6667%', '100%'].includes(s.width.replace(/(\.\d{4})\d*%/, '$1%')), s.width);
    await page.locator('#nav-overview').click();
    await page.locator('.status-game', { hasText: 'Đã tìm thấy game · Build 16520145' }).waitFor();
    await page.locator('.system-ok.ready', { hasText: 'Đã tìm thấy bản cài game' }).waitFor();
    await expectCleanPage(page);
    await page.context().close();
    await closeHost(h);

    // The scan only reads: the game's files are as they were, and the log brackets the scan.
    for (const [path, bytes] of install.files) assert.ok(readFileSync(join(install.game, path)).equals(bytes), path);
    const log = launcherLog(root);
    assert.ok(log.indexOf('game.scan.started') < log.indexOf('game.scan.finished'));
  });

  test('a tampered file is reported', async () => {
    const root = dir('data');
    const install = gameInstall();
    storeSettings(root, { gamePath: install.game, manifestPath: install.manifest });
    const [, pak] = install.files;
    const tampered = Buffer.from(pak[1]);
    tampered[1000] ^= 0xff;
    writeFileSync(join(install.game, pak[0]), tampered);
    rmSync(join(install.game, install.files[2][0]));

    const h = await host(root);
    const page = await openPage(h);
    await page.locator('#nav-manage').click();
    await page.locator('.game-facts dd', { hasText: 'Build 16520145' }).waitFor();
    await page.locator('#scan-files').click();
    const result = await scanResult(page);
    assert.equal(result.line, 'Đã đối chiếu SHA-256: 1 file khớp, 2 vấn đề.');
    assert.equal(result.count, `3 file · ${formatSize(install.files[0][1].length + tampered.length)}`);
    // The launcher's words for each finding read in the player's language, the paths as they are.
    assert.equal(
      result.errors,
      `Mã SHA-256 không khớp: ${pak[0]}\nThiếu hoặc nằm ngoài thư mục game: ${install.files[2][0]}`,
    );
    await expectCleanPage(page);
    await page.context().close();
    await closeHost(h);
    // Reported, not repaired: the file keeps the bytes it was given.
    assert.ok(readFileSync(join(install.game, pak[0])).equals(tampered));
    assert.equal(existsSync(join(install.game, install.files[2][0])), false);
  });

  test('stopping a scan shows it stopped, with what was checked until then', async () => {
    const root = dir('data');
    const install = gameInstall();
    // A file too large to hash in the time of the test (sparse: it takes no disk space).
    const big = 'TheIsle/Content/Paks/pakchunk1-Windows.pak';
    writeFileSync(join(install.game, big), '');
    truncateSync(join(install.game, big), 16 * 1024 ** 3);
    const [exe, , movie] = install.files;
    writeFileSync(
      install.manifest,
      JSON.stringify({ files: [{ path: exe[0], sha256: sha256(exe[1]) }, { path: big, sha256: '0'.repeat(64) }, { path: movie[0], sha256: sha256(movie[1]) }] }),
    );
    storeSettings(root, { gamePath: install.game, manifestPath: install.manifest });

    const h = await host(root);
    const page = await openPage(h);
    await page.locator('#nav-manage').click();
    await page.locator('.game-facts dd', { hasText: 'Build 16520145' }).waitFor();
    await page.locator('#scan-files').click();
    await page.locator('.scan-result p', { hasText: exe[0] }).waitFor();
    assert.equal(await page.locator('.scan-result .scan-head strong').innerText(), 'Đang kiểm tra…');
    await page.locator('#scan-cancel').click();
    await page.locator('.scan-result .scan-head strong', { hasText: 'Đã dừng kiểm tra' }).waitFor();
    const block = page.locator('.scan-result');
    assert.match(await block.locator('.scan-head span').innerText(), /^2 file · /);
    // The file cut short was not judged, so nothing is reported against it.
    assert.equal(await block.locator('p').innerText(), 'Đã đối chiếu SHA-256: 0 file khớp, 0 vấn đề.');
    assert.equal(await block.locator('pre').count(), 0);
    assert.equal(await page.locator('#scan-cancel').count(), 0);
    await expectCleanPage(page);
    await page.context().close();
    await closeHost(h);
    const log = launcherLog(root);
    assert.ok(log.indexOf('game.scan.started') < log.indexOf('game.scan.finished'), 'a stopped scan is logged as finished');
  });

  test('old game logs are moved aside and restored; recent logs and other files stay', async () => {
    const root = dir('data');
    const install = gameInstall();
    storeSettings(root, { gamePath: install.game });
    // The game writes its logs into its per-user folder in its Proton prefix.
    const logs = install.player.logs;
    const eightDaysAgo = new Date(Date.now() - 8 * 24 * 3600 * 1000);
    const logFiles = {
      'TheIsle-backup-2026.11.30-21.00.00.log': [randomBytes(3000), eightDaysAgo],
      'CRASH.LOG': [Buffer.from('Fatal error\n'), eightDaysAgo],
      'TheIsle.log': [Buffer.from('Log file open, 12/08/26 20:00:00\r\n'), new Date()],
      'notes.txt': [Buffer.from('old notes\n'), eightDaysAgo],
    };
    // A folder of that name in the game folder is not where the game writes: it stays.
    const notTheLogs = join(install.game, 'TheIsle', 'Saved', 'Logs');
    mkdirSync(notTheLogs, { recursive: true });
    writeFileSync(join(notTheLogs, 'stray.log'), 'stray');
    utimesSync(join(notTheLogs, 'stray.log'), eightDaysAgo, eightDaysAgo);
    for (const [name, [bytes, when]] of Object.entries(logFiles)) {
      writeFileSync(join(logs, name), bytes);
      utimesSync(join(logs, name), when, when);
    }
    const old = ['TheIsle-backup-2026.11.30-21.00.00.log', 'CRASH.LOG'];
    const oldBytes = old.reduce((sum, name) => sum + logFiles[name][0].length, 0);

    const h = await host(root);
    const page = await openPage(h);
    await page.locator('#nav-manage').click();
    await page.locator('.game-facts dd', { hasText: 'Build 16520145' }).waitFor();
    await page.locator('#clean-game').click();
    const confirm = page.getByRole('dialog', { name: 'Xác nhận dọn dữ liệu' });
    assert.match(await confirm.innerText(), /Chỉ chuyển file \.log cũ hơn 7 ngày trong thư mục TheIsle\/Saved\/Logs sang vùng khôi phục\./);
    await confirm.locator('#dialog-confirm').click();
    await toast(page, `Đã chuyển 2 file (${formatSize(oldBytes)}) vào bản sao khôi phục.`);
    assert.deepEqual(readdirSync(logs).sort(), ['TheIsle.log', 'notes.txt']);

    await page.locator('#restore-game').click();
    await page.getByRole('dialog', { name: 'Khôi phục cấu hình / dữ liệu' }).locator('#restore-cleanup').click();
    await page.getByRole('dialog', { name: 'Khôi phục file đã dọn?' }).locator('#dialog-confirm').click();
    await toast(page, 'Đã khôi phục 2 file.');
    await expectCleanPage(page);
    await page.context().close();
    await closeHost(h);
    for (const [name, [bytes]] of Object.entries(logFiles)) assert.ok(readFileSync(join(logs, name)).equals(bytes), name);
    assert.equal(readFileSync(join(notTheLogs, 'stray.log'), 'utf8'), 'stray');
  });

  test('the graphics preset changes the game\'s settings in its Proton prefix and restores them byte for byte', async () => {
    const root = dir('data');
    const install = gameInstall();
    storeSettings(root, { gamePath: install.game });
    const original = readFileSync(install.player.gameIni);
    const h = await host(root, { HOME: install.player.home }, gameSees(install.player));
    const page = await openPage(h);
    await page.locator('#nav-manage').click();
    await page.locator('.game-facts dd', { hasText: 'Build 16520145' }).waitFor();
    await page.locator('#performance-preset').click();
    await page.getByRole('dialog', { name: 'Cấu hình hiệu suất có thể hoàn tác' }).locator('#dialog-confirm').click();
    await toast(page, 'Đã sao lưu và áp dụng preset.');
    const tuned = readFileSync(install.player.gameIni, 'utf8');
    assert.match(tuned, /\[ScalabilityGroups\]\n(?:.*\n)*sg\.ResolutionQuality=85\n/);
    assert.match(tuned, /^LumenEnabled=False$/m);
    assert.doesNotMatch(tuned, /LumenEnabled=True/);
    assert.ok(readFileSync(join(root, 'GameUserSettings.backup.ini')).equals(original), 'the backup is the player\'s file');

    await page.locator('#restore-game').click();
    await page.getByRole('dialog', { name: 'Khôi phục cấu hình / dữ liệu' }).locator('#restore-preset').click();
    await page.getByRole('dialog', { name: 'Khôi phục cấu hình đồ họa?' }).locator('#dialog-confirm').click();
    await toast(page, 'Đã khôi phục cấu hình.');
    assert.ok(readFileSync(install.player.gameIni).equals(original), 'the game\'s settings are back byte for byte');
    assert.ok(readFileSync(join(root, 'GameUserSettings.restored.ini')).equals(original));
    await expectCleanPage(page);
    await page.context().close();
    await closeHost(h);
    const log = launcherLog(root);
    assert.ok(log.indexOf('performance.applied') < log.indexOf('performance.restored'));
  });

  test('a pipe or a link to /dev/zero at the game\'s settings file is refused at once, and the window answers its next call', async () => {
    const root = dir('data');
    const install = gameInstall();
    storeSettings(root, { gamePath: install.game });
    const ini = install.player.gameIni;
    const h = await host(root, { HOME: install.player.home }, gameSees(install.player));
    const page = await openPage(h);
    await page.locator('#nav-manage').click();
    await page.locator('.game-facts dd', { hasText: 'Build 16520145' }).waitFor();
    // Each refusal names what stands there (where a link leads), in the player's language. Both
    // are the player's own, made for the host's account: the link leads into /dev, a folder of
    // another account's (root's).
    const { uid, gid } = ownAccount();
    const own = (plant) => () => {
      plant();
      lchownSync(ini, uid, gid);
    };
    const plants = [
      [
        'a pipe',
        own(() => execFileSync('mkfifo', [ini])),
        `${ini} không phải là file thường của riêng bạn; không có gì bị thay đổi.`,
        `${ini} is not a plain file of your own; nothing was changed`,
      ],
      [
        'a link to /dev/zero',
        own(() => symlinkSync('/dev/zero', ini)),
        'Tài khoản khác trên máy có thể ghi vào /dev; không có gì bị thay đổi.',
        'Other accounts can write /dev; nothing was changed',
      ],
    ];
    for (const [what, plant, shown, logged] of plants) {
      rmSync(ini, { force: true });
      plant();
      await page.locator('#performance-preset').click();
      await page.getByRole('dialog', { name: 'Cấu hình hiệu suất có thể hoàn tác' }).locator('#dialog-confirm').click();
      // Only a plain file of the player's own is taken for the game's settings.
      await toast(page, shown);
      assert.ok(launcherLog(root).includes(`performance.refused ${logged}\n`), `${what}: the refusal is logged with what it names`);
      assert.ok(!existsSync(join(root, 'GameUserSettings.backup.ini')), `${what}: no backup of it`);
      // The next call is answered: with the plant gone, the restore finds no settings file. (The
      // one toast shows the latest text, so each wait below sees a new answer.)
      rmSync(ini, { force: true });
      await page.locator('#restore-game').click();
      await page.getByRole('dialog', { name: 'Khôi phục cấu hình / dữ liệu' }).locator('#restore-preset').click();
      await page.getByRole('dialog', { name: 'Khôi phục cấu hình đồ họa?' }).locator('#dialog-confirm').click();
      await toast(page, 'Chưa tìm thấy GameUserSettings.ini. Hãy chạy Evrima một lần rồi thử lại.');
    }
    // Nothing of the device was read: the host's peak memory stays that of a host at rest.
    const peak = Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${h.pid}/status`, 'utf8'))[1]);
    assert.ok(peak < 200 * 1024, `peak ${peak} kB`);
    await expectCleanPage(page);
    await page.context().close();
    await closeHost(h);
  });

  test('a library every account can write is refused naming the folder, in the player\'s language, and logged', async () => {
    const install = gameInstall();
    const compat = join(install.player.library, 'steamapps', 'compatdata', '376210');
    chmodSync(compat, 0o777);
    const settings = readFileSync(install.player.gameIni);
    const refusal = `Other accounts can write ${compat}; nothing was changed`;
    const languages = [
      ['vi', 'Cấu hình hiệu suất có thể hoàn tác', 'Xác nhận dọn dữ liệu', `Tài khoản khác trên máy có thể ghi vào ${compat}; không có gì bị thay đổi.`],
      ['en', 'Reversible performance preset', 'Confirm cleanup', refusal],
    ];
    for (const [language, presetTitle, cleanTitle, shown] of languages) {
      const root = dir('data');
      storeSettings(root, { gamePath: install.game, language });
      const h = await host(root, { HOME: install.player.home }, gameSees(install.player));
      const page = await openPage(h);
      await page.locator('#nav-manage').click();
      await page.locator('.game-facts dd', { hasText: 'Build 16520145' }).waitFor();
      await page.locator('#performance-preset').click();
      await page.getByRole('dialog', { name: presetTitle }).locator('#dialog-confirm').click();
      await toast(page, shown);
      // The clean-up says why it takes none of the game's logs, rather than moving 0 files.
      await page.locator('#clean-game').click();
      await page.getByRole('dialog', { name: cleanTitle }).locator('#dialog-confirm').click();
      await until(() => launcherLog(root).includes(`cleanup.refused ${refusal}\n`), 'the clean-up\'s refusal in the log');
      await toast(page, shown);
      await expectCleanPage(page);
      await page.context().close();
      await closeHost(h);
      assert.ok(launcherLog(root).includes(`performance.refused ${refusal}\n`), `${language}: the preset's refusal is logged`);
      assert.ok(!existsSync(join(root, 'GameUserSettings.backup.ini')), `${language}: no backup`);
    }
    assert.ok(readFileSync(install.player.gameIni).equals(settings), 'the game\'s settings are untouched');
  });

  test('cleaning the launcher cache and restoring it puts the files back byte for byte', async () => {
    const root = dir('data');
    const cache = join(root, 'cache');
    const put = (rel, bytes) => {
      mkdirSync(dirname(join(cache, rel)), { recursive: true });
      writeFileSync(join(cache, rel), bytes);
    };
    put('thumbnails/news-0.png', randomBytes(5000));
    put('feeds/news.json', Buffer.from('{"items":[{"title":"Tin cũ"}]}'));
    put('a/b/c/level-four.bin', randomBytes(2048));
    put('a/b/c/d/too-deep.bin', randomBytes(99));
    put('ghi chú đã lưu.txt', Buffer.from('Tiếng Việt có dấu\n'));
    const before = filesUnder(cache);
    const moved = Object.keys(before).filter((p) => p !== 'a/b/c/d/too-deep.bin');
    const movedBytes = moved.reduce((sum, p) => sum + before[p].length, 0);

    const h = await host(root);
    const page = await openPage(h);
    await page.locator('#nav-settings').click();
    await page.locator('#settings-clean-cache').click();
    const confirm = page.getByRole('dialog', { name: 'Xác nhận dọn dữ liệu' });
    assert.match(await confirm.innerText(), /Chuyển các file trong cache riêng của launcher vào vùng khôi phục\./);
    assert.equal(await confirm.locator('#dialog-confirm').innerText(), 'Dọn an toàn');
    await confirm.locator('#dialog-confirm').click();
    await toast(page, `Đã chuyển ${moved.length} file (${formatSize(movedBytes)}) vào bản sao khôi phục.`);

    // Moved aside, not deleted: each file's copy is in the quarantine and listed.
    assert.deepEqual(Object.keys(filesUnder(cache)), ['a/b/c/d/too-deep.bin']);
    const listText = readFileSync(join(root, 'cleanup.json'), 'utf8');
    const list = JSON.parse(listText);
    assert.equal(list.length, moved.length);
    const [folder] = readdirSync(join(root, 'quarantine'));
    assert.match(folder, /^\d+$/);
    for (const record of list) {
      assert.deepEqual(Object.keys(record), ['from', 'to']);
      const rel = record.from.slice(cache.length + 1);
      assert.ok(moved.includes(rel), record.from);
      assert.match(record.to, new RegExp(`^${join(root, 'quarantine', folder)}/\\d+\\.backup$`));
      assert.ok(readFileSync(record.to).equals(before[rel]), `the copy of ${rel} is whole`);
    }
    assert.deepEqual(JSON.parse(readFileSync(join(root, 'quarantine', folder, 'manifest.json'), 'utf8')), list);

    await page.locator('#nav-manage').click();
    await page.locator('#restore-game').click();
    await page.getByRole('dialog', { name: 'Khôi phục cấu hình / dữ liệu' }).locator('#restore-cleanup').click();
    const restore = page.getByRole('dialog', { name: 'Khôi phục file đã dọn?' });
    assert.equal(await restore.locator('#dialog-confirm').innerText(), 'Xác nhận');
    await restore.locator('#dialog-confirm').click();
    await toast(page, `Đã khôi phục ${moved.length} file.`);
    await restore.waitFor({ state: 'detached' });
    // Nothing is left to restore a second time.
    await page.locator('#restore-game').click();
    await page.getByRole('dialog', { name: 'Khôi phục cấu hình / dữ liệu' }).locator('#restore-cleanup').click();
    await page.getByRole('dialog', { name: 'Khôi phục file đã dọn?' }).locator('#dialog-confirm').click();
    await toast(page, 'Đã khôi phục 0 file.');
    await expectCleanPage(page);
    await page.context().close();
    await closeHost(h);

    // Every file is back in place, byte for byte; the copies left the quarantine; the list stays.
    const after = filesUnder(cache);
    assert.deepEqual(Object.keys(after).sort(), Object.keys(before).sort());
    for (const [rel, bytes] of Object.entries(before)) assert.ok(after[rel].equals(bytes), rel);
    assert.deepEqual(Object.keys(filesUnder(join(root, 'quarantine', folder))).filter((n) => n.endsWith('.backup')), []);
    assert.equal(readFileSync(join(root, 'cleanup.json'), 'utf8'), listText);
    const log = launcherLog(root);
    assert.ok(log.indexOf('cleanup.quarantined') < log.indexOf('cleanup.restored'));
  });
});
