import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { VI_LEAD_IN } from '../../src/errors';
import type { PageClock } from '../../src/pageClock';
import { AUTO_UPDATE_FIRST_MS, AUTO_UPDATE_MS, NEWS_MS, PROBE_MS, SETTINGS_WAIT_MS, STATUS_MS, TOAST_MS } from '../../src/store';
import { checkedStatus, serversUnchecked } from '../../src/serverStatus';
import { defaultSettings, gameUnchecked } from '../../src/types';
import { removeFakeHost } from '../fake-host.js';
import { deferred, flush, hostSettings, setup, typicalCommands } from './harness';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  removeFakeHost(window);
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
});

describe('start-up', () => {
  it('asks the host in order and takes in the answers', async () => {
    const { fake, store } = setup();
    store.start();
    expect(fake.names()).toEqual(['launcher_channel', 'get_settings', 'client_status', 'steam_info']);
    await flush();
    expect(fake.names().slice(4)).toEqual(['system_info', 'game_info', 'steam_info', 'runtime_info', 'probe_servers', 'check_updates']);
    expect(store.state.channel).toBe('LIVE');
    expect(store.state.settings.language).toBe('en');
    expect(store.settingsRef).toBe(store.state.settings);
    expect(store.state.game.build).toBe('123');
    expect(store.state.servers.vanilla.status).toBe('reachable');
    expect(fake.listeners).toEqual({ 'scan-progress': 1, 'client-progress': 1, 'native-update-progress': 1 });
    store.stop();
    await flush();
    expect(fake.listeners).toEqual({ 'scan-progress': 0, 'client-progress': 0, 'native-update-progress': 0 });
  });

  it('shows a failed settings read in Vietnamese and skips the rest', async () => {
    const { fake, store } = setup({ ...typicalCommands(), get_settings: () => { throw 'Invalid preference value'; } });
    store.start();
    await flush();
    expect(store.state.toastText).toBe('Giá trị cài đặt không hợp lệ.');
    expect(fake.count('runtime_info')).toBe(0);
    expect(fake.count('probe_servers')).toBe(0);
    store.stop();
  });

  it('saves the folder the engine names when none is stored, then reloads the facts', async () => {
    const { fake, store } = setup({ ...typicalCommands(), runtime_info: { gamePath: '/games/TheIsle' } });
    store.start();
    await flush();
    const saves = fake.calls.filter((c) => c.cmd === 'save_settings');
    expect(saves).toHaveLength(1);
    expect(saves[0].args.settings.gamePath).toBe('/games/TheIsle');
    expect(store.state.settings.gamePath).toBe('/games/TheIsle');
    expect(fake.count('game_info')).toBe(2);
    store.stop();
  });

  it('leaves a folder the player chose meanwhile alone', async () => {
    const runtime = deferred();
    const { fake, store } = setup({ ...typicalCommands(), runtime_info: () => runtime.promise });
    store.start();
    await flush();
    await store.save({ gamePath: '/chosen' });
    runtime.resolve({ gamePath: '/engine' });
    await flush();
    const saved = fake.calls.filter((c) => c.cmd === 'save_settings').map((c) => c.args.settings.gamePath);
    expect(saved).toEqual(['/chosen']);
    expect(store.state.settings.gamePath).toBe('/chosen');
    store.stop();
  });

  it.each([
    ['runtime_info', { runtime_info: () => { throw 'Engine exited'; } }, 'Engine exited'],
    ['runtime_info, in a text the page knows', { runtime_info: () => { throw 'Quá thời gian chờ dịch vụ game.'; } }, 'Quá thời gian chờ dịch vụ game.'],
    [
      'runtime_info, an engine that does not fit in its folder',
      { runtime_info: () => { throw 'Not enough free space in /home/rex/.local/share/OmbrevaleNative/runtime/0123456789abcdef to start the game service.'; } },
      'Không đủ dung lượng trống trong /home/rex/.local/share/OmbrevaleNative/runtime/0123456789abcdef để khởi động dịch vụ game.',
    ],
    ['the folder save', { runtime_info: { gamePath: '/g' }, save_settings: () => { throw 'Game folder does not exist'; } }, 'Thư mục game không tồn tại.'],
  ])('shows a failure of %s without a lead-in, in the player\'s language when the page knows it', async (_name, over, text) => {
    const { store } = setup({ ...typicalCommands(), get_settings: hostSettings({ language: 'vi' }), ...over });
    store.start();
    await flush();
    expect(store.state.toastText).toBe(text);
    store.stop();
  });

  // The page draws nothing until the saved settings are in, so its first frame is the player's.
  it.each([
    ['answer', () => hostSettings({ language: 'en', theme: 'violet' }), 'en', ''],
    ['refusal', () => { throw 'Invalid preference value'; }, 'vi', 'Giá trị cài đặt không hợp lệ.'],
  ])('draws once the settings read has its %s', async (_name, getSettings, language, toast) => {
    const read = deferred();
    const { store } = setup({ ...typicalCommands(), get_settings: () => read.promise.then(getSettings) });
    expect(store.state.settingsLoaded).toBe(false);
    store.start();
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.state.settingsLoaded).toBe(false);
    read.resolve(undefined);
    await flush();
    expect(store.state.settingsLoaded).toBe(true);
    expect(store.state.settings.language).toBe(language);
    expect(store.state.toastText).toBe(toast);
    store.stop();
  });

  it('draws with its defaults when the settings do not come, and takes them when they do', async () => {
    const read = deferred();
    const { store } = setup({ ...typicalCommands(), get_settings: () => read.promise });
    store.start();
    await vi.advanceTimersByTimeAsync(SETTINGS_WAIT_MS);
    expect(store.state.settingsLoaded).toBe(true);
    expect(store.state.settings).toBe(defaultSettings);
    read.resolve(hostSettings({ theme: 'violet' }));
    await flush();
    expect(store.state.settings.theme).toBe('violet');
    store.stop();
  });

  it('knows no game facts before the first read, and none after a failed one', async () => {
    const facts = deferred();
    const { store } = setup({ ...typicalCommands(), game_info: () => facts.promise });
    expect(gameUnchecked(store.state.game)).toBe(true);
    const refreshed = store.refresh();
    facts.reject('Game folder does not exist');
    await refreshed;
    expect(gameUnchecked(store.state.game)).toBe(false);
    expect(store.state.game.installed).toBe(false);
  });

  it('makes no host call outside the app', async () => {
    const { fake, store } = setup(typicalCommands(), false);
    expect(store.state.settingsLoaded).toBe(true);
    store.start();
    await vi.advanceTimersByTimeAsync(60000);
    expect(fake.calls).toEqual([]);
    await store.refresh();
    expect(fake.calls).toEqual([]);
  });
});

describe('polling', () => {
  it('keeps its schedule over 615 seconds', async () => {
    const { fake, store } = setup();
    store.start();
    await vi.advanceTimersByTimeAsync(615000);
    // Status every 4 s from 0 to 612 s; probe and news at start and every 15 s; update at 15 s and 600 s.
    expect(fake.count('client_status')).toBe(154);
    expect(fake.count('steam_info')).toBe(154 + 1);
    expect(fake.count('probe_servers')).toBe(1 + 41);
    expect(fake.count('check_updates')).toBe(1 + 41);
    expect(fake.count('auto_update')).toBe(2);
    store.stop();
    await vi.advanceTimersByTimeAsync(60000);
    expect(fake.count('client_status')).toBe(154);
  });

  it('pauses Steam polling and probing while an action is busy, and polls status at each change', async () => {
    const scan = deferred();
    const { fake, store } = setup({ ...typicalCommands(), scan_game: () => scan.promise });
    store.start();
    await flush();
    const before = { status: fake.count('client_status'), steam: fake.count('steam_info'), probe: fake.count('probe_servers') };
    void store.startScan();
    await flush();
    expect(fake.count('client_status')).toBe(before.status + 1);
    await vi.advanceTimersByTimeAsync(31000);
    expect(fake.count('steam_info')).toBe(before.steam);
    expect(fake.count('probe_servers')).toBe(before.probe);
    expect(fake.count('client_status')).toBe(before.status + 1 + 7);
    scan.resolve({ issues: 0 });
    await flush();
    expect(fake.count('client_status')).toBe(before.status + 1 + 7 + 1);
    await vi.advanceTimersByTimeAsync(15000);
    expect(fake.count('probe_servers')).toBe(before.probe + 1);
    store.stop();
  });

  it('skips a run while its previous call is still out, and the probe while hidden', async () => {
    const status = deferred();
    const { fake, store } = setup({ ...typicalCommands(), client_status: () => status.promise });
    store.start();
    await flush();
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    await vi.advanceTimersByTimeAsync(30000);
    expect(fake.count('client_status')).toBe(1);
    expect(fake.count('probe_servers')).toBe(1);
    status.resolve({ running: true, phase: 'running', message: 'Client đã mở' });
    await flush();
    expect(store.state.client).toMatchObject({ running: true, message: 'Client đã mở' });
    await vi.advanceTimersByTimeAsync(4000);
    expect(fake.count('client_status')).toBe(2);
    store.stop();
  });

  // A probe whose engine cannot start asked no server. The servers read not checked, and the
  // reason stays until a probe answers; the player's own probe too.
  it('reads the servers not checked while a probe fails, keeps its reason until one answers, and keeps the client record on bad answers', async () => {
    const NO_ROOM = 'Not enough free space in /data/runtime/0123456789abcdef to start the game service.';
    let probeFails = false;
    const { store } = setup({
      ...typicalCommands(),
      probe_servers: () => {
        if (probeFails) throw NO_ROOM;
        return { vanilla: { status: 'reachable', latency: 12 }, modded: 'garbage' };
      },
      client_status: 'not a record',
    });
    store.start();
    await flush();
    expect(store.state.servers.vanilla).toEqual({ status: 'reachable', latency: 12 });
    expect(store.state.servers.modded).toEqual({ status: 'unknown', latency: null });
    expect(store.state.engineDown).toBe('');
    expect(store.state.client).toEqual({ running: false, phase: 'closed', message: '' });
    probeFails = true;
    await vi.advanceTimersByTimeAsync(15000);
    expect(serversUnchecked(store.state.servers)).toBe(true);
    expect(checkedStatus(store.state.servers, 'modded')).toBe('unchecked');
    expect(store.state.engineDown).toBe(NO_ROOM);
    // The polls that follow keep it, and the player's own probe says it (in English here).
    await vi.advanceTimersByTimeAsync(45000);
    expect(store.state.engineDown).toBe(NO_ROOM);
    await store.probe();
    expect(store.state.toastText).toBe(NO_ROOM);
    expect(serversUnchecked(store.state.servers)).toBe(true);
    expect(store.state.engineDown).toBe(NO_ROOM);
    probeFails = false;
    await vi.advanceTimersByTimeAsync(15000);
    expect(store.state.engineDown).toBe('');
    expect(checkedStatus(store.state.servers, 'vanilla')).toBe('reachable');
    store.stop();
  });

  // The first answer after start is news whatever it reads as: with the service out of reach the
  // engine answers with servers it could not tell about, which reads just like the page's servers
  // before any answer; a probe whose engine cannot start leaves them not checked with its reason
  // in view, and one that fails otherwise puts the defaults there.
  const unknownServer = { status: 'unknown', latency: null };
  const NOT_EXECUTABLE = 'The game service could not start from /data/runtime/0123456789abcdef: its drive is noexec; remount it or set OMBREVALE_DATA_DIR';
  const PANICKED = 'task 7 panicked';
  it.each([
    [
      "the engine's answer of servers it could not tell about",
      () => ({
        api: { status: 'unreachable' },
        launcher: { status: 'unreachable' },
        website: { status: 'unreachable' },
        vanilla: unknownServer,
        modded: unknownServer,
      }),
      'unreachable',
      '',
    ],
    ['an answer of the two servers alone, each unknown', () => ({ vanilla: unknownServer, modded: unknownServer }), 'unreachable', ''],
    [
      'a probe whose engine cannot start',
      () => {
        throw NOT_EXECUTABLE;
      },
      'unchecked',
      NOT_EXECUTABLE,
    ],
    [
      'a probe that fails otherwise',
      () => {
        throw PANICKED;
      },
      'unreachable',
      '',
    ],
  ])('takes the first answer after start as news, even %s', async (_first, poll, modded, engineDown) => {
    const held = deferred();
    let calls = 0;
    const { store } = setup({ ...typicalCommands(), probe_servers: () => (++calls === 1 ? held.promise : poll()) });
    store.start();
    await flush();
    expect(serversUnchecked(store.state.servers)).toBe(true);
    expect(checkedStatus(store.state.servers, 'modded')).toBe('unchecked');
    expect(store.state.engineDown).toBe('');
    // The start-up's check is still out: the poll's is the first answer.
    await vi.advanceTimersByTimeAsync(15000);
    expect(calls).toBe(2);
    expect(checkedStatus(store.state.servers, 'modded')).toBe(modded);
    expect(serversUnchecked(store.state.servers)).toBe(modded === 'unchecked');
    expect(store.state.engineDown).toBe(engineDown);
    store.stop();
  });
});

// Every answer of the automatic check is silent but one: a newer launcher held back for lack of
// room, told in the player's language when the host says to tell it (once per version, which
// the host keeps across starts).
describe('the automatic update check', () => {
  const NO_ROOM = 'The launcher cannot update itself: not enough free space in /data (64.1 MB needed, 12.0 MB free)';
  it.each([
    ['en', NO_ROOM],
    ['vi', 'Launcher không tự cập nhật được: không đủ dung lượng trống trong /data (cần 64.1 MB, còn trống 12.0 MB)'],
  ])('tells an update held back for lack of room when the host says to (%s)', async (language, told) => {
    let answer: () => unknown = () => ({ noRoom: NO_ROOM, tell: true, version: '1.9.9' });
    const { fake, store } = setup({ ...typicalCommands(), get_settings: hostSettings({ language }), auto_update: () => answer() });
    store.start();
    await vi.advanceTimersByTimeAsync(15000);
    await flush();
    expect(fake.count('auto_update')).toBe(1);
    expect(store.state.toastText).toBe(told);
    // The next check, at 600 s, holds the same version back and the host has told it: nothing
    // more is shown. So too after a restart, where the host has told it before.
    store.closeToast();
    answer = () => ({ noRoom: NO_ROOM, version: '1.9.9' });
    await vi.advanceTimersByTimeAsync(585000);
    await flush();
    expect(fake.count('auto_update')).toBe(2);
    expect(store.state.toastText).toBe('');
    // A newer version held back is told again.
    answer = () => ({ noRoom: NO_ROOM, tell: true, version: '1.9.10' });
    await vi.advanceTimersByTimeAsync(600000);
    await flush();
    expect(store.state.toastText).toBe(told);
    // Every other answer, a failure included, is silent.
    const others: Array<() => unknown> = [
      () => { throw 'Dịch vụ game đã đóng. Hãy thử lại.'; },
      () => ({ deferred: true }),
      () => ({ noRoom: NO_ROOM, version: '1.9.10' }),
      () => ({ noRoom: NO_ROOM, tell: 'true', version: '1.9.10' }),
      () => ({ current: true }),
      () => ({ clientDeferred: 'sign-in', current: true }),
      () => ({ updating: true }),
      () => null,
    ];
    for (const other of others) {
      store.closeToast();
      answer = other;
      await vi.advanceTimersByTimeAsync(600000);
      await flush();
      expect(store.state.toastText).toBe('');
    }
    store.stop();
  });
});

describe('act, toast and busy set', () => {
  it('marks the action busy and reports success or failure', async () => {
    const { store, played } = setup({
      ...typicalCommands(),
      export_logs: '/tmp/x.txt',
      clean_cache: () => { throw 'Close The Isle first'; },
      nothing: null,
    });
    const seen: Array<ReadonlySet<string>> = [];
    store.subscribe(() => seen.push(store.state.busy));
    const pending = store.act('export', 'export_logs', {}, 'Saved');
    expect(store.state.busy.has('export')).toBe(true);
    await expect(pending).resolves.toBe('/tmp/x.txt');
    expect(store.state.busy.size).toBe(0);
    expect(store.state.toastText).toBe('Saved');
    // Each change is a new set.
    expect(new Set(seen).size).toBe(2);

    await expect(store.act('clean-game', 'clean_cache', { target: 'game' })).resolves.toBeUndefined();
    expect(store.state.toastText).toBe('Hãy đóng The Isle trước.');
    expect(played).toEqual(['warning-clean-game']);
    expect(store.state.busy.size).toBe(0);

    await expect(store.act('x', 'nothing', {}, 'Done anyway')).resolves.toBeNull();
    expect(store.state.toastText).toBe('Done anyway');
  });

  it('reports in the language of the newest settings', async () => {
    const refusal = deferred();
    const { store } = setup({ ...typicalCommands(), steam_action: () => refusal.promise });
    const pending = store.act('steam-validate', 'steam_action', { action: 'verify' });
    store.settingsRef = hostSettings({ language: 'en' });
    refusal.reject('Steam is not installed');
    await pending;
    expect(store.state.toastText).toBe('Steam is not installed');
  });

  it('clears a toast 6.5 s after the latest one', async () => {
    const { store } = setup();
    store.toast('first');
    await vi.advanceTimersByTimeAsync(5000);
    store.toast('second');
    await vi.advanceTimersByTimeAsync(TOAST_MS - 1);
    expect(store.state.toastText).toBe('second');
    await vi.advanceTimersByTimeAsync(1);
    expect(store.state.toastText).toBe('');
    store.toast('');
    expect(store.state.toastText).toBe('');
  });

  it('closes only the dialog whose confirmation ended', () => {
    const { store } = setup();
    const a = { title: 'A', body: null };
    const b = { title: 'B', body: null };
    store.dialog(a);
    store.dialog(b);
    store.closeDialog(a);
    expect(store.state.dialogData).toBe(b);
    store.closeDialog();
    expect(store.state.dialogData).toBeNull();
  });
});

describe('save', () => {
  it('shows the change at once and sends the whole record', async () => {
    const { fake, store } = setup();
    const pending = store.save({ theme: 'violet' });
    expect(store.state.settings.theme).toBe('violet');
    expect(await pending).toBe(true);
    const sent = fake.calls.find((c) => c.cmd === 'save_settings')!.args.settings;
    expect(Object.keys(sent)).toEqual(Object.keys(defaultSettings));
    expect(sent.theme).toBe('violet');
  });

  it('rolls a refused save back to the record the host holds', async () => {
    const held = hostSettings({ theme: 'cyan', gamePath: '/held' });
    const { store } = setup({ ...typicalCommands(), get_settings: held, save_settings: () => { throw 'Invalid preference value'; } });
    store.settingsRef = hostSettings({ language: 'vi' });
    expect(await store.save({ theme: 'violet' })).toBe(false);
    expect(store.state.settings).toEqual(held);
    expect(store.settingsRef).toEqual(held);
    expect(store.state.toastText).toBe('Invalid preference value');
  });

  it('keeps a later choice when an earlier save fails', async () => {
    const first = deferred();
    let n = 0;
    const { store } = setup({ ...typicalCommands(), save_settings: () => (++n === 1 ? first.promise : null) });
    const a = store.save({ volume: 0.5 });
    await flush();
    const b = store.save({ volume: 0.7 });
    await b;
    first.reject('disk full');
    await a;
    expect(store.state.settings.volume).toBe(0.7);
    expect(store.state.toastText).toBe(VI_LEAD_IN + 'disk full');
  });

  it('never reverts the Steam link the host changed', async () => {
    const { fake, store } = setup({ ...typicalCommands(), get_settings: hostSettings({ steamLinked: true, steamId: '76561198000000001' }) });
    store.settingsRef = hostSettings();
    await store.save({ sound: false });
    const sent = fake.calls.filter((c) => c.cmd === 'save_settings').map((c) => c.args.settings);
    expect(sent[0]).toMatchObject({ sound: false, steamLinked: true, steamId: '76561198000000001' });
    expect(store.state.settings.steamLinked).toBe(true);
    // A save that sets the link itself keeps its own values.
    await store.save({ steamLinked: false, steamId: '' });
    expect(fake.calls.filter((c) => c.cmd === 'save_settings')[1].args.settings).toMatchObject({ steamLinked: false, steamId: '' });
  });

  it('outside the app keeps the choice and says the app is needed', async () => {
    const { fake, store } = setup(typicalCommands(), false);
    store.settingsRef = hostSettings({ language: 'en' });
    expect(await store.save({ mode: 'vanilla' })).toBe(false);
    expect(store.state.settings.mode).toBe('vanilla');
    expect(store.state.toastText).toBe('The Windows app is required to save settings.');
    expect(fake.calls).toEqual([]);
  });
});

describe('events', () => {
  it('takes in scan, client and update progress', async () => {
    const { fake, store } = setup();
    store.start();
    await flush();
    fake.emit('scan-progress', { files: 10, bytes: 2048, current: 'a.pak' });
    expect(store.state.scan).toEqual({ files: 10, bytes: 2048, current: 'a.pak' });
    fake.emit('client-progress', { message: 'Đang tải client' });
    expect(store.state.progressMessage).toBe('Đang tải client');
    fake.emit('native-update-progress', { active: true });
    expect(store.state.updateActive).toBe(true);
    expect(store.state.progressMessage).toBe('Đang tải client');
    fake.emit('native-update-progress', { active: true, message: 'Đang tải bản cập nhật' });
    expect(store.state.progressMessage).toBe('Đang tải bản cập nhật');
    fake.emit('native-update-progress', { active: false, message: '' });
    expect(store.state.updateActive).toBe(false);
    store.stop();
    await flush();
    fake.emit('client-progress', { message: 'late' });
    expect(store.state.progressMessage).toBe('Đang tải bản cập nhật');
  });
});

describe('page actions', () => {
  it('remembers where the Steam screen goes back to', async () => {
    const { fake, store } = setup();
    store.go('manage');
    store.go('steam');
    expect(store.backPage).toBe('manage');
    await flush();
    expect(fake.count('steam_info')).toBe(1);
    store.go('support');
    expect(store.backPage).toBe('manage');
    store.back();
    expect(store.state.page).toBe('manage');
  });

  it.each([
    ['not signed in', { linked: true, authenticated: false }, false],
    ['signed in', { linked: true, authenticated: true }, true],
  ])('launch when %s', async (_name, steam, launched) => {
    const { fake, store } = setup({ ...typicalCommands(), steam_info: steam, launch_game: { message: 'Client đã mở' } });
    await store.launch();
    expect(fake.calls[0]).toEqual({ cmd: 'steam_info', args: { force: true } });
    expect(fake.count('launch_game')).toBe(launched ? 1 : 0);
    if (launched) {
      expect(store.state.toastText).toBe('Client đã mở');
      expect(store.state.progressMessage).toBe('Đang mở client…');
    } else {
      expect(store.state.dialogData?.title).toBe('Đăng nhập Steam để chơi');
    }
  });

  it.each([
    ['with a message', { message: 'Đang vào game' }, 'Đang vào game'],
    ['without a message', { phase: 'starting' }, ''],
    ['with an empty message', { message: '' }, ''],
    ['with a message that is not text', { message: 7 }, ''],
    ['of null', null, ''],
  ])('a launch answer %s sets the toast line', async (_name, answer, toast) => {
    const signedIn = { linked: true, authenticated: true };
    const { store } = setup({ ...typicalCommands(), steam_info: signedIn, launch_game: answer });
    store.toast('an earlier notice');
    await store.launch();
    expect(store.state.toastText).toBe(toast);
  });

  it('a refused launch shows its error instead', async () => {
    const signedIn = { linked: true, authenticated: true };
    const { store } = setup({
      ...typicalCommands(),
      steam_info: signedIn,
      launch_game: () => {
        throw 'engine down';
      },
    });
    store.toast('an earlier notice');
    await store.launch();
    expect(store.state.toastText).toBe(VI_LEAD_IN + 'engine down');
  });

  it.each([
    ['a feed without a list', { items: 'x' }, 'Feed phải có mảng items.', 0],
    ['a feed with items', { items: [{ title: 'T', body: 'B' }, { title: 1, body: 'B' }] }, '', 1],
  ])('fetches news: %s', async (_name, answer, toast, count) => {
    const { store } = setup({ ...typicalCommands(), check_updates: answer });
    await store.fetchNews();
    expect(store.state.toastText).toBe(toast);
    expect(store.state.news).toHaveLength(count);
  });

  it.each([
    [{ issues: 2 }, 'scan-warning'],
    [{ issues: 0 }, 'scan-success'],
  ])('ends a scan with %j by sounding %s', async (answer, soundId) => {
    const { store, played } = setup({ ...typicalCommands(), scan_game: answer });
    await store.startScan();
    expect(store.state.scan).toEqual(answer);
    expect(store.state.scanning).toBe(false);
    expect(played).toEqual([soundId]);
  });

  it.each([
    ['en', 3, 'Moved 3 files (1.5 KB) to recovery.'],
    ['en', 1, 'Moved 1 file (1.5 KB) to recovery.'],
    ['vi', 1, 'Đã chuyển 1 file (1.5 KB) vào bản sao khôi phục.'],
  ])('reports a clean-up with its size (%s, %i)', async (language, files, toast) => {
    const { store } = setup({ ...typicalCommands(), clean_cache: { files, bytes: 1536 } });
    store.settingsRef = hostSettings({ language });
    store.cleanup('launcher');
    expect(store.state.dialogData?.title).toBe(language === 'en' ? 'Confirm cleanup' : 'Xác nhận dọn dữ liệu');
    await store.state.dialogData!.confirm!();
    expect(store.state.toastText).toBe(toast);
  });

  it('saves a chosen folder and reloads the facts', async () => {
    const { fake, store } = setup({ ...typicalCommands(), choose_game_folder: '/picked' });
    await store.chooseFolder();
    expect(store.state.settings.gamePath).toBe('/picked');
    expect(fake.names().slice(-3)).toEqual(['system_info', 'game_info', 'steam_info']);
  });
});

describe('a sign-in no browser took', () => {
  const address = 'http://127.0.0.1:18080/signin/s-1';
  const refusal = `Could not open a browser (No application is registered to open http: addresses). Open this address to sign in: ${address}`;
  const pending = { installed: true, linked: false, authenticated: false, pending: true };

  // How the address leaves the screen: the sign-in completes, the service drops it, the player
  // closes the dialog. Until then it stays, well past a notice's time.
  it.each([
    ['completes', { installed: true, linked: true, authenticated: true, id: '76561198000000042', pending: false }, false],
    ['is dropped by the service', { installed: true, linked: false, authenticated: false, pending: false }, false],
    ['is dismissed by the player', pending, true],
  ])('keeps its address in sight until it %s', async (_name, ending, dismiss) => {
    let steam: unknown = pending;
    const { store, played } = setup({
      ...typicalCommands(),
      steam_info: () => steam,
      set_steam_link: () => {
        throw refusal;
      },
    });
    store.start();
    await flush();
    await store.act('steam-login', 'set_steam_link', { linked: true });
    expect(store.state.signIn).toEqual({ address, cause: 'No application is registered to open http: addresses' });
    expect(store.state.dialogData?.title).toBe('Sign in with Steam in a browser');
    expect(store.state.toastText).toBe('');
    expect(played).toEqual(['warning-steam-login']);

    await vi.advanceTimersByTimeAsync(30000);
    expect(store.state.signIn?.address).toBe(address);
    expect(store.state.dialogData?.title).toBe('Sign in with Steam in a browser');

    if (dismiss) store.closeDialog();
    else {
      steam = ending;
      await vi.advanceTimersByTimeAsync(4000);
    }
    expect(store.state.signIn).toBeNull();
    expect(store.state.dialogData).toBeNull();
    store.stop();
  });

  it('leaves a dialog opened later alone when it ends', async () => {
    let steam: unknown = pending;
    const { store } = setup({ ...typicalCommands(), steam_info: () => steam, set_steam_link: () => { throw refusal; } });
    store.start();
    await flush();
    await store.act('steam-login', 'set_steam_link', { linked: true });
    store.cleanup('game');
    steam = { installed: true, linked: true, authenticated: true, id: '76561198000000042' };
    await vi.advanceTimersByTimeAsync(4000);
    expect(store.state.signIn).toBeNull();
    expect(store.state.dialogData?.title).toBe('Confirm cleanup');
    store.stop();
  });

  it.each([
    ['another refusal of the sign-in', 'set_steam_link', 'Steam sign-in is unavailable', 'Steam sign-in is unavailable'],
    ['the same words from another command', 'open_link', refusal, refusal],
  ])('tells %s as a notice', async (_name, cmd, error, toast) => {
    const { store } = setup({ ...typicalCommands(), [cmd]: () => { throw error; } });
    store.settingsRef = hostSettings({ language: 'en' });
    await store.act('key', cmd, {});
    expect(store.state.signIn).toBeNull();
    expect(store.state.toastText).toBe(toast);
  });
});

// Page tests put a clock of their own in place of the window's, so that nothing the page does
// hinges on how fast the machine runs them: every timer of the page must go through it.
describe('the page clock', () => {
  const hooks = window as unknown as { __ovTestHooks?: { clock?: PageClock } };
  afterEach(() => {
    delete hooks.__ovTestHooks;
  });

  it('times every notice, poll and wait of the page, and none escapes to the window', async () => {
    const live = new Map<number, string>();
    let next = 1;
    const add = (kind: string) => (_fn: () => void, ms: number) => {
      live.set(next, `${kind} ${ms}`);
      return next++;
    };
    hooks.__ovTestHooks = {
      clock: {
        setTimeout: add('once'),
        setInterval: add('every'),
        clearTimeout: (id) => live.delete(id as number),
        clearInterval: (id) => live.delete(id as number),
      },
    };
    const { store } = setup();
    store.start();
    await flush();
    store.toast('x');
    // Busy and idle again: the status and server polls are made anew.
    await store.act('scan', 'system_info');
    expect([...live.values()].sort()).toEqual(
      [
        `every ${STATUS_MS}`,
        `every ${PROBE_MS}`,
        `once ${SETTINGS_WAIT_MS}`,
        `every ${NEWS_MS}`,
        `once ${AUTO_UPDATE_FIRST_MS}`,
        `every ${AUTO_UPDATE_MS}`,
        `once ${TOAST_MS}`,
      ].sort(),
    );
    expect(vi.getTimerCount()).toBe(0);
    store.stop();
    expect([...live.values()]).toEqual([]);
  });

  it('is the window\'s where no test put one in place', async () => {
    const { store } = setup();
    store.start();
    await flush();
    // The polls, the settings wait and the two update checks.
    expect(vi.getTimerCount()).toBe(6);
    store.stop();
    expect(vi.getTimerCount()).toBe(0);
  });
});
