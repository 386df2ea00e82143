// Journeys through the Steam account, play, update and speed test, and the window's close, with
// the fake service on loopback steered by the test.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { closeHost, dir, endJourneys, expectCleanPage, host, isVietnamese, notice, openBrowser, openPage, reads, readSettings, recordShownLines, steamHome, until, WAIT_MS } from './harness.mjs';

// A Steam account as the fake service signs it in (the engine passes on only 17-digit ids).
const ACCOUNT = { steamId: '76561198000000042', name: 'Khủng Long Xám' };
const SIGN_IN = 'Đăng nhập Steam';
// The launcher's own delays a wait may also cover: the page's first automatic update check after
// its start, and the activity thread's look at the running game.
const AUTO_UPDATE_FIRST_MS = 15_000;
const ACTIVITY_TICK_MS = 15_000;

// Game processes started by a journey, ended when the file ends whatever happened.
const games = new Set();

before(async () => {
  await openBrowser();
});
after(async () => {
  for (const pid of games) stopProcess(pid);
  await endJourneys();
});

function readJson(path) {
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch {
    return undefined;
  }
}

// A process counts as ended once it is gone or only a zombie waiting for its parent.
function running(pid) {
  let stat;
  try {
    stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return false;
  }
  return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
}

function stopProcess(pid) {
  try {
    process.kill(pid, 'SIGKILL');
  } catch {
    // already gone
  }
}

function commandLine(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
  } catch {
    return [];
  }
}

// The engine that a host started for this data root, found by its bridge folder argument.
function engineOf(root) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const args = commandLine(name);
    const at = args.indexOf('--ov-native-bridge');
    if (at >= 0 && args[at + 1]?.startsWith(join(root, 'bridge-')) && running(name)) return Number(name);
  }
  return undefined;
}

// Hands the fake game its next cue (see tests/fakes/game) and waits until it has acted on it.
// Each game reads its cues from file 1 on.
let cueCount = 0;
async function cue(player, words) {
  const file = join(player.cues, String(++cueCount));
  writeFileSync(`${file}.part`, `${words}\n`);
  renameSync(`${file}.part`, file);
  await until(() => existsSync(`${file}.done`), `the game to act on "${words}"`);
}

const chip = (page) => page.locator('#header-steam');
const chipReads = (page, text) => reads(page, '#header-steam', text);
const launchLabel = (page, text) => reads(page, '#launch-game', text);

describe('steam', () => {
  test('signing in through the service shows the name on the chip; signing out clears it', async () => {
    const root = dir('data');
    // No Steam client on this machine: the name comes from the service.
    const h = await host(root, { HOME: dir('home') });
    const page = await openPage(h);
    await chipReads(page, SIGN_IN);

    await chip(page).click();
    // The engine asks the service for a sign-in; the page then reads the Steam facts again.
    await until(async () => (await h.control('/control/service', { action: 'log' })).includes('POST /v1/steam/login'), 'the sign-in request');
    await page.waitForFunction(() => document.querySelector('#header-steam')?.disabled === false);
    assert.equal(await chip(page).innerText(), SIGN_IN, 'nothing changes until the sign-in is completed');
    assert.notEqual(readJson(join(root, 'settings.json'))?.steamLinked, true);

    await h.control('/control/service', { action: 'steam_login', ...ACCOUNT });
    // The page's Steam polling picks the completed sign-in up.
    await chipReads(page, ACCOUNT.name);
    await until(() => readSettings(root).steamLinked === true, 'settings.json to hold the link');
    assert.equal(readSettings(root).steamId, ACCOUNT.steamId);
    assert.equal(readJson(join(root, 'engine', 'state.json')).steamId, ACCOUNT.steamId);

    // The chip leads to the account screen, where the player unlinks.
    await chip(page).click();
    await page.locator('.account-facts [data-fact="0"] .fact-value').waitFor();
    assert.equal(await page.locator('.account-facts [data-fact="0"] .fact-value').innerText(), ACCOUNT.name);
    assert.equal(await page.locator('.account-facts [data-fact="1"] .fact-value').innerText(), ACCOUNT.steamId);
    await page.locator('#steam-unlink').click();
    await page.locator('[role="dialog"][aria-label="Ngắt liên kết cục bộ?"]').waitFor();
    await page.locator('#dialog-confirm').click();
    await page.locator('[role="dialog"]').waitFor({ state: 'detached' });
    await page.locator('#steam-link').waitFor();
    assert.equal(await page.locator('.account-facts [data-fact="2"] .fact-value').innerText(), 'Chưa liên kết');
    await page.locator('#steam-back').click();
    await chipReads(page, SIGN_IN);

    const settings = readSettings(root);
    assert.equal(settings.steamLinked, false);
    assert.equal(settings.steamId, '');
    assert.equal(readJson(join(root, 'engine', 'state.json')).steamId, '', 'the engine forgot the account');
    assert.equal(await h.control('/control/service', { action: 'hits', path: '/v1/steam/logout' }), 1);
    await expectCleanPage(page);
    await page.context().close();
    await closeHost(h);
  });

  // The launch in each language: what the player reads at each step, the engine's and the
  // service's words included, and the lines the launch shows that need no translation.
  const LAUNCH = {
    vi: {
      signIn: SIGN_IN,
      signInToPlay: 'Đăng nhập Steam để chơi',
      preparing: 'Đang chuẩn bị vào máy chủ…',
      opening: 'ĐANG MỞ CLIENT…',
      joining: 'Đang vào máy chủ vanilla',
      phases: [
        ['queue', 'Đang kết nối máy chủ…', 'ĐANG KẾT NỐI…'],
        ['connect\nfail', 'Không vào được máy chủ. Hãy thử vào lại.', 'CLIENT ĐÃ SẴN SÀNG'],
        ['connect', 'Đang kết nối máy chủ…', 'ĐANG KẾT NỐI…'],
        ['load', 'Đang tải bản đồ…', 'ĐANG TẢI HUD…'],
        ['enter', 'Đã vào máy chủ.', 'ĐANG TRONG GAME'],
        ['leave', 'Đã rời máy chủ.', 'CLIENT ĐÃ SẴN SÀNG'],
      ],
      play: 'CHƠI GAME',
      neutral: ['Server Mod (Modded)'],
    },
    en: {
      signIn: 'Sign in with Steam',
      signInToPlay: 'Sign in with Steam to play',
      preparing: 'Preparing to join the server…',
      opening: 'OPENING CLIENT…',
      joining: 'Joining the vanilla server',
      phases: [
        ['queue', 'Connecting to the server…', 'CONNECTING…'],
        ['connect\nfail', 'Could not join the server. Try joining again.', 'CLIENT READY'],
        ['connect', 'Connecting to the server…', 'CONNECTING…'],
        ['load', 'Loading the map…', 'LOADING HUD…'],
        ['enter', 'Joined the server.', 'IN GAME'],
        ['leave', 'Left the server.', 'CLIENT READY'],
      ],
      play: 'PLAY GAME',
      neutral: [],
    },
  };

  for (const language of ['vi', 'en']) {
    const words = LAUNCH[language];
    test(`play asks Steam to start the game and follows its phases from its log, all in one language (${language})${language === 'vi' ? ', and records a session' : ''}`, async () => {
      const root = dir('data');
      // This journey's game reads its cues from file 1 on.
      cueCount = 0;
      // A returning player: Steam knows the account that the service will sign in, under its own
      // persona name; the game lies in a second library and is chosen as the game folder.
      const local = { steamId: ACCOUNT.steamId, name: 'Rex Địa Phương' };
      const player = steamHome({ accounts: [[local.steamId, local.name]], fakeGame: true });
      writeFileSync(join(root, 'settings.json'), JSON.stringify({ gamePath: player.game, language }, null, 2));
      // The launch follows the player's own game: the host runs under an account of its own, so
      // no other program on the machine named like the game is taken for it.
      const h = await host(root, { HOME: player.home }, { ownAccount: true, give: [player.root] });
      const page = await openPage(h, { init: [recordShownLines] });
      await page.locator('#nav-play').click();
      await chipReads(page, words.signIn);

      // Not signed in: the launch offers the sign-in instead and starts nothing.
      await page.locator('#launch-game').click();
      await page.locator(`[role="dialog"][aria-label="${words.signInToPlay}"]`).waitFor();
      await page.locator('#dialog-confirm').click();
      await page.locator('[role="dialog"]').waitFor({ state: 'detached' });
      const launches = join(root, 'OmbrevaleLauncher-TEST', 'launches');
      assert.equal(existsSync(launches), false, 'no launch before the sign-in');
      assert.equal(existsSync(player.steamCalls), false, 'Steam was not asked');
      await h.control('/control/service', { action: 'steam_login', ...ACCOUNT });
      // The local client knows this account, so its own name is shown.
      await chipReads(page, local.name);

      await page.locator('#mode-vanilla').click();
      await until(() => readSettings(root).mode === 'vanilla', 'the vanilla mode in settings.json');
      // The service takes its time to hand out the server (held until the test has looked):
      // meanwhile the overlay shows the engine's own progress.
      await h.control('/control/service', { action: 'hold', path: '/v1/launch' });
      await page.locator('#launch-game').click();
      await page.locator('.runtime-card p').filter({ hasText: words.preparing }).waitFor();
      assert.equal(await page.locator('#launch-game').innerText(), words.opening);
      await h.control('/control/service', { action: 'release', path: '/v1/launch' });
      await notice(page, words.joining);
      await page.locator('.runtime-card').waitFor({ state: 'detached' });

      // Steam was asked to run the game with the service's arguments; the engine found the client
      // Steam started and wrote its launch record.
      assert.equal(readFileSync(player.steamCalls, 'utf8'), 'steam.sh\t-applaunch\t376210\t-log\t-connect=127.0.0.1:7777\n');
      const first = await until(() => readdirSync(launches).filter((f) => f.endsWith('.json'))[0], 'a launch record');
      const record = readJson(join(launches, first));
      assert.equal(record.phase, 'starting');
      assert.equal(record.mode, 'vanilla');
      const gamePid = record.gamePid;
      games.add(gamePid);
      assert.ok(running(gamePid), 'the game client runs');
      assert.match(commandLine(gamePid)[0], /^Z:\\.*\\TheIsleClient-Win64-Shipping\.exe$/, 'shown by its Windows path');
      assert.ok(commandLine(gamePid).includes('-connect=127.0.0.1:7777'), 'the client joins the vanilla server');
      await launchLabel(page, words.opening);
      await page.waitForFunction(() => document.querySelector('#launch-game')?.disabled === true);
      assert.equal(await page.locator('.launch-area p[role="status"]').innerText(), words.joining);

      // The game writes its log as it connects, loads the map, enters the world and leaves it: the
      // engine moves the record on and the button follows each phase. A first join that fails
      // leaves the client ready in its menu, with the engine's word for it.
      for (const [cues, message, label] of words.phases) {
        await cue(player, cues);
        await launchLabel(page, label);
        assert.equal(await page.locator('.launch-area p[role="status"]').innerText(), message);
      }
      assert.deepEqual(readdirSync(launches).filter((f) => f.endsWith('.json')), [first], 'one record, replaced each time');

      // Every line the launch showed reads in the player's language.
      const shown = await page.evaluate(() => [...window.__linesShown]);
      assert.ok(shown.includes(words.preparing) && shown.includes(words.joining), shown.join(' | '));
      const foreign = shown.filter((line) => (language === 'en' ? isVietnamese(line) : !isVietnamese(line) && !words.neutral.includes(line)));
      assert.deepEqual(foreign, [], `lines not in ${language}`);

      if (language === 'en') {
        await cue(player, 'exit');
        await launchLabel(page, words.play);
        await expectCleanPage(page);
        await page.context().close();
        await closeHost(h);
        return;
      }

      // The activity thread notices the running client and records a session for the account.
      const session = await until(
        () => (readJson(join(root, 'sessions.json')) ?? []).find((s) => s.steamId === ACCOUNT.steamId),
        'a play session in sessions.json',
        ACTIVITY_TICK_MS + WAIT_MS,
      );
      assert.equal(session.mode, 'vanilla');
      assert.equal(session.ended, false);
      await chip(page).click();
      await reads(page, '.activity-stats [data-stat="0"] strong', '1');
      assert.equal(await page.locator('.account-facts [data-fact="0"] .fact-value').innerText(), local.name);

      // The player quits the game: the launch button is ready again.
      await cue(player, 'exit');
      await page.locator('#steam-back').click();
      await launchLabel(page, 'CHƠI GAME');
      await page.waitForFunction(() => document.querySelector('#launch-game')?.disabled === false);

      const activity = readJson(join(root, 'activity.json'));
      assert.equal(activity.length, 1);
      assert.deepEqual(Object.keys(activity[0]), ['event', 'mode', 'steamId', 'timestamp']);
      assert.equal(activity[0].event, 'launch_requested');
      assert.equal(activity[0].mode, 'vanilla');
      assert.equal(activity[0].steamId, ACCOUNT.steamId);
      assert.match(readFileSync(join(root, 'launcher.log'), 'utf8'), /^\d+ game\.launch_requested$/m);
      const log = await h.control('/control/service', { action: 'log' });
      assert.equal(log.filter((l) => l === 'POST /v1/launch').length, 1, 'one launch reached the service');
      await expectCleanPage(page);
      await page.context().close();
      await closeHost(h);
    });
  }
});

// Runs in the page: keeps the answers of the automatic update check in window.__autoUpdates.
function recordAutoUpdates() {
  window.__autoUpdates = [];
  const handler = window.webkit.messageHandlers.ovHost;
  const post = handler.postMessage;
  handler.postMessage = async (text) => {
    const reply = await post(text);
    if (JSON.parse(text).cmd === 'auto_update') window.__autoUpdates.push(JSON.parse(reply));
    return reply;
  };
}

describe('a new player', () => {
  test('who signs in after the first automatic check plays modded at once, the MOD client put in place on the way', async () => {
    const root = dir('data');
    cueCount = 0;
    const local = { steamId: ACCOUNT.steamId, name: 'Rex Địa Phương' };
    const player = steamHome({ accounts: [[local.steamId, local.name]], fakeGame: true });
    // Only the game folder and the language are chosen: the mode is the default, modded.
    writeFileSync(join(root, 'settings.json'), JSON.stringify({ gamePath: player.game, language: 'en' }, null, 2));
    // The automatic check and Play hinge on whether the game runs: the host runs under an account
    // of its own, so no other program on the machine named like the game is taken for it.
    const h = await host(root, { HOME: player.home }, { ownAccount: true, give: [player.root] });
    const mod = [
      { path: 'TheIsle/Content/Paks/ombrevale_mod.pak', content: 'mod pak '.repeat(4096) },
      { path: 'TheIsle/Binaries/Win64/ombrevale.ini', content: '[Ombrevale]\nmode=modded\n' },
    ];
    await h.control('/control/service', { action: 'client_files', files: mod });
    const page = await openPage(h, { init: [recordShownLines, recordAutoUpdates] });
    await page.locator('#nav-play').click();
    await chipReads(page, 'Sign in with Steam');

    // The first automatic check, 15 s after start, leaves the client to a player not signed in.
    const first = await until(() => page.evaluate(() => window.__autoUpdates[0]), 'the first automatic check', AUTO_UPDATE_FIRST_MS + WAIT_MS);
    assert.deepEqual(first, { ok: true, value: { clientDeferred: 'sign-in', current: true } });
    assert.ok(mod.every((f) => !existsSync(join(player.game, f.path))), 'no MOD client yet');

    await chip(page).click();
    await until(async () => (await h.control('/control/service', { action: 'log' })).includes('POST /v1/steam/login'), 'the sign-in request');
    await h.control('/control/service', { action: 'steam_login', ...ACCOUNT });
    await chipReads(page, local.name);

    // Play: the overlay shows the installation's own progress (its first file held until seen),
    // then the game starts on the modded server.
    const held = `/v1/client/files/${mod[0].path}`;
    await h.control('/control/service', { action: 'hold', path: held });
    await page.locator('#launch-game').click();
    await page.locator('.runtime-card p').filter({ hasText: 'Updating the MOD client (1/2)' }).waitFor();
    assert.equal(await page.locator('.runtime-card h2').innerText(), 'Preparing game');
    await h.control('/control/service', { action: 'release', path: held });
    await notice(page, 'Joining the modded server');
    await page.locator('.runtime-card').waitFor({ state: 'detached' });
    for (const f of mod) assert.equal(readFileSync(join(player.game, f.path), 'utf8'), f.content, f.path);
    assert.equal(readFileSync(player.steamCalls, 'utf8'), 'steam.sh\t-applaunch\t376210\t-log\t-connect=127.0.0.1:7778\n');
    const launches = join(root, 'OmbrevaleLauncher-TEST', 'launches');
    const record = readJson(join(launches, await until(() => readdirSync(launches).find((f) => f.endsWith('.json')), 'a launch record')));
    games.add(record.gamePid);
    assert.equal(record.mode, 'modded');

    // One Play did it all, and every line it showed read in English.
    const log = await h.control('/control/service', { action: 'log' });
    assert.equal(log.filter((l) => l === 'POST /v1/launch').length, 1);
    const shown = await page.evaluate(() => [...window.__linesShown]);
    assert.ok(shown.includes('Updating the MOD client (1/2)') && shown.includes('Joining the modded server'), shown.join(' | '));
    assert.deepEqual(shown.filter((line) => isVietnamese(line)), [], 'lines not in English');

    await cue(player, 'exit');
    await launchLabel(page, 'PLAY GAME');
    await expectCleanPage(page);
    await page.context().close();
    await closeHost(h);
  });
});

// A desktop of the journey's own for the host: its handler database holds only `handlers`
// (`.desktop` file name to its Exec line and the schemes it takes; the first named for a scheme
// is the default), no session bus, and `$BROWSER` as given.
function desktopEnv(handlers = {}, browser = '') {
  const folder = dir('desktop');
  const defaults = [];
  for (const [name, { exec, schemes }] of Object.entries(handlers)) {
    const types = schemes.map((s) => `x-scheme-handler/${s};`).join('');
    mkdirSync(join(folder, 'data', 'applications'), { recursive: true });
    writeFileSync(join(folder, 'data', 'applications', name), `[Desktop Entry]\nType=Application\nName=${name}\nExec=${exec}\nMimeType=${types}\n`);
    for (const s of schemes) if (!defaults.some((d) => d.startsWith(`x-scheme-handler/${s}=`))) defaults.push(`x-scheme-handler/${s}=${name}`);
  }
  mkdirSync(join(folder, 'config'), { recursive: true });
  writeFileSync(join(folder, 'config', 'mimeapps.list'), `[Default Applications]\n${defaults.join('\n')}\n`);
  return {
    XDG_DATA_HOME: join(folder, 'data'),
    XDG_CONFIG_HOME: join(folder, 'config'),
    XDG_DATA_DIRS: join(folder, 'system'),
    XDG_CONFIG_DIRS: join(folder, 'system'),
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(folder, 'no-bus')}`,
    BROWSER: browser,
  };
}

describe('steam and the desktop', () => {
  test('a sign-in page that no browser can open keeps its address in sight and in the log; opened by hand it completes', async () => {
    const root = dir('data');
    const h = await host(root, { HOME: dir('home'), OV_E2E_OPEN_BROWSER: '1', ...desktopEnv() });
    const page = await openPage(h);
    await chipReads(page, SIGN_IN);
    await chip(page).click();
    const dialog = page.locator('[role="dialog"][aria-label="Đăng nhập Steam trong trình duyệt"]');
    await dialog.waitFor();
    assert.equal(
      await dialog.locator('.dialog-body p').first().innerText(),
      'Không trình duyệt nào mở được trang đăng nhập Steam (Chưa có ứng dụng nào được đăng ký để mở địa chỉ http:). Hãy mở địa chỉ này trong trình duyệt để đăng nhập:',
    );
    const address = await page.inputValue('#sign-in-address');
    assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/signin\/[\w-]+$/);
    assert.equal(await page.locator('.toast').count(), 0, 'no notice that would go');
    // The log keeps the address once, with the opener's words.
    const log = readFileSync(join(root, 'launcher.log'), 'utf8');
    assert.match(log, /^\d+ engine\.sign_in_browser_failed No application is registered to open http: addresses/m);
    assert.equal(log.split(address).length - 1, 1, log);
    // The player opens the address by hand and finishes there: the dialog goes by itself.
    await h.control('/control/service', { action: 'steam_login', ...ACCOUNT });
    await chipReads(page, ACCOUNT.name);
    await dialog.waitFor({ state: 'detached' });
    await expectCleanPage(page);
    await page.context().close();
    await closeHost(h);
  });

  test('"Open Steam Verify" and "Open Steam" reach the Steam in use, not the one the desktop names', async () => {
    const root = dir('data');
    // Moved to Flathub's Steam, the distribution's left behind; the desktop still hands steam:
    // addresses to the old one.
    const player = steamHome({ install: 'flatpak', nativeLeftBehind: true });
    const desktop = desktopEnv({ 'steam.desktop': { exec: `${join(player.leftBehind, 'steam.sh')} %U`, schemes: ['steam'] } });
    const h = await host(root, { HOME: player.home, PATH: `${player.bin}:${process.env.PATH}`, ...desktop });
    const page = await openPage(h);
    await page.locator('#nav-manage').click();
    await page.locator('#restore-game').click();
    await page.locator('#steam-validate').click();
    await page.locator('[role="dialog"][aria-label="Kiểm tra bằng Steam?"]').waitFor();
    await page.locator('#dialog-confirm').click();
    await page.locator('[role="dialog"]').waitFor({ state: 'detached' });
    await page.locator('#header-settings').click();
    await page.locator('#steam-switch').click();
    await page.locator('#dialog-confirm').click();
    await page.locator('[role="dialog"]').waitFor({ state: 'detached' });
    const asked = [];
    for (const address of ['steam://validate/376210', 'steam://open/main'])
      asked.push(`flatpak\trun\tcom.valvesoftware.Steam\t${address}`, `steam.sh\t${address}`);
    const calls = await until(() => {
      const lines = existsSync(player.steamCalls) ? readFileSync(player.steamCalls, 'utf8').split('\n').filter(Boolean) : [];
      return lines.length >= asked.length && lines;
    }, 'Steam to be asked');
    assert.deepEqual(calls.sort(), asked.sort());
    await expectCleanPage(page);
    await page.context().close();
    await closeHost(h);
  });
});

describe('service features', () => {
  test('the update check shows the dialog', async () => {
    const root = dir('data');
    // The automatic update waits while the player's game runs: the host runs under an account of
    // its own, so no other program on the machine named like the game holds it back.
    const h = await host(root, { HOME: dir('home') }, { ownAccount: true });
    // The fake publishes the version running: the launcher is up to date, nothing to download.
    const current = await openPage(h);
    await current.locator('#nav-manage').click();
    await current.locator('#launcher-check').click();
    const upToDate = current.locator('[role="dialog"][aria-label="Phiên bản launcher"]');
    await upToDate.locator('.up-to-date').waitFor();
    assert.equal(await upToDate.locator('.up-to-date').innerText(), 'Launcher đã là bản mới nhất.');
    assert.equal(await upToDate.locator('#launcher-download').count(), 0);
    await current.context().close();

    const notes = 'Sửa lỗi đăng nhập.\nThêm máy chủ mới.';
    // A newer launcher whose archive matches its size and checksum but carries a signature the
    // launcher's key does not confirm. Its download waits until the test has seen the overlay.
    const archive = 'PK fake launcher archive';
    await h.control('/control/service', {
      action: 'document',
      path: '/v1/launcher/latest',
      value: {
        version: '2.0.1',
        notes,
        url: `${h.service}/v1/launcher/file`,
        sha256: createHash('sha256').update(archive).digest('hex'),
        bytes: archive.length,
        signature: Buffer.alloc(64, 7).toString('base64'),
      },
    });
    await h.control('/control/service', { action: 'hold', path: '/v1/launcher/file' });
    const page = await openPage(h);
    await page.locator('#nav-manage').click();
    await page.locator('#launcher-check').click();
    const dialog = page.locator('[role="dialog"][aria-label="Phiên bản launcher"]');
    await dialog.waitFor();
    const paragraphs = dialog.locator('.dialog-body p');
    assert.equal(await paragraphs.nth(0).innerText(), '2.0.1');
    assert.equal(await paragraphs.nth(1).textContent(), notes);
    await dialog.locator('#launcher-download').waitFor();
    await page.locator('#dialog-close').click();
    await dialog.waitFor({ state: 'detached' });

    // The check itself downloads nothing.
    assert.ok((await h.control('/control/service', { action: 'hits', path: '/v1/launcher/latest' })) >= 1);
    assert.equal(await h.control('/control/service', { action: 'hits', path: '/v1/launcher/file' }), 0);

    // The automatic update, 15 s after start, shows its download for as long as the download
    // lasts (held here until the overlay has been seen), then refuses the archive: nothing is
    // written for an updater and the launcher stays open.
    const overlay = page.locator('.runtime-card');
    await overlay.locator('h2').filter({ hasText: 'Đang cập nhật launcher' }).waitFor({ timeout: AUTO_UPDATE_FIRST_MS + WAIT_MS });
    assert.equal(await overlay.locator('p').innerText(), 'Đang tải bản launcher mới…');
    await until(async () => (await h.control('/control/service', { action: 'hits', path: '/v1/launcher/file' })) === 1, 'the download to be asked for');
    await h.control('/control/service', { action: 'release', path: '/v1/launcher/file' });
    await overlay.waitFor({ state: 'detached' });
    assert.equal(await h.control('/control/service', { action: 'hits', path: '/v1/launcher/file' }), 1);
    const files = readdirSync(root);
    assert.ok(!files.includes('launcher-update.zip') && !files.some((f) => f.startsWith('update-native')), files.join(' '));
    assert.equal(existsSync(join(root, `bridge-${h.pid}`, 'stop')), false, 'the engine was not stopped for an update');
    await expectCleanPage(page);
    await page.context().close();
    await closeHost(h);
  });

  test('the speed test shows figures from the loopback endpoint', async () => {
    const root = dir('data');
    const h = await host(root, { HOME: dir('home') });
    const page = await openPage(h);
    await page.locator('#nav-settings').click();
    for (const id of ['metric-download', 'metric-upload', 'metric-latency']) {
      assert.equal(await page.locator(`#${id}`).innerText(), '—');
    }
    await page.locator('#network-speed').click();
    await page.waitForFunction(() => document.querySelector('#metric-latency')?.textContent !== '—');
    assert.match(await page.locator('#metric-download').innerText(), /^\d+\.\d Mbps$/);
    assert.match(await page.locator('#metric-upload').innerText(), /^\d+\.\d Mbps$/);
    assert.match(await page.locator('#metric-latency').innerText(), /^\d+ ms$/);
    const figures = await Promise.all(
      ['metric-download', 'metric-upload'].map(async (id) => parseFloat(await page.locator(`#${id}`).innerText())),
    );
    assert.ok(figures.every((f) => f > 0), `loopback speeds are above zero: ${figures}`);

    // The endpoint came from the service and was pinged, downloaded from and uploaded to.
    const log = await h.control('/control/service', { action: 'log' });
    const test = log.filter((l) => l.endsWith(' /v1/network/test'));
    assert.deepEqual(test, ['GET /v1/network/test', 'GET /v1/network/test', 'POST /v1/network/test']);
    assert.ok(log.indexOf('GET /v1/network') < log.indexOf('GET /v1/network/test'));
    // The exchange with the engine leaves no request or answer behind in the bridge folder (the
    // page's polling may have one in flight at any moment, taken up within a poll).
    const bridge = join(root, `bridge-${h.pid}`);
    await until(
      () => readdirSync(bridge).every((f) => !/\.(request|claimed|response|pending)$/.test(f)),
      'a bridge folder without leftovers',
    );
    await expectCleanPage(page);
    await page.context().close();
    await closeHost(h);
  });

  test('closing the window stops the engine', async () => {
    const root = dir('data');
    const h = await host(root, { HOME: dir('home') });
    const page = await openPage(h);
    // The page's start-up asks the engine for its facts, which starts it.
    const engine = await until(() => engineOf(root), 'the engine to run');
    const bridge = join(root, `bridge-${h.pid}`);
    assert.equal(existsSync(join(bridge, 'stop')), false);

    await page.locator('#window-close').click();
    let ended;
    h.exited.then((how) => (ended = how));
    assert.deepEqual(await until(() => ended, 'the host to end when the window closes'), { code: 0, signal: null }, 'the host ends cleanly when the window closes');
    assert.ok(existsSync(join(bridge, 'stop')), 'the bridge folder holds the stop request');
    await until(() => !running(engine), 'the engine to end');
    await page.context().close();
  });
});
