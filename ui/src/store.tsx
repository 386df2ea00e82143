// The page root's state and actions, kept apart from rendering so that start-up, polling,
// events and saving run (and are tested) without a browser.

import type { ComponentChildren } from 'preact';
import { BROWSER_NOT_OPENED } from './engineTexts';
import { engineCannotStart, errorText, hostErrorText, messageText } from './errors';
import { formatSize, isRecord, numberOf, textOf } from './format';
import type { Host } from './host';
import { normalizeNews } from './news';
import { cancelEvery, cancelLater, every, later } from './pageClock';
import { UNCHECKED_SERVERS } from './serverStatus';
import { englishCount } from './screens/numbers';
import { templateValues } from './translate';
import type { SoundEngine } from './sound';
import {
  defaultServers,
  defaultSettings,
  type ClientStatus,
  type DialogData,
  type HostRecord,
  type NewsItem,
  type PageKey,
  type Servers,
  type Settings,
  type SignInHandOver,
  UNCHECKED_GAME,
} from './types';


export interface PageState {
  settings: Settings;
  page: PageKey;
  sys: HostRecord;
  game: HostRecord;
  servers: Servers;
  steam: HostRecord;
  scan: HostRecord | null;
  scanning: boolean;
  busy: ReadonlySet<string>;
  dialogData: DialogData | null;
  toastText: string;
  channel: string;
  progressMessage: string;
  updateActive: boolean;
  client: ClientStatus;
  news: NewsItem[];
  // A sign-in whose page no browser took, kept in sight until it ends or the player dismisses it.
  signIn: SignInHandOver | null;
  // The player's saved settings are in (or could not be read): the page draws nothing before,
  // so its first frame is the player's own language, theme and game folder.
  settingsLoaded: boolean;
  // The player's saved settings themselves are applied, not the defaults drawn in their place.
  savedSettingsApplied: boolean;
  // Why the engine cannot start, as the host said, while it cannot: no server has been checked.
  engineDown: string;
}

export const TOAST_MS = 6500;
export const STATUS_MS = 4000;
export const PROBE_MS = 15000;
export const NEWS_MS = 15000;
export const AUTO_UPDATE_FIRST_MS = 15000;
export const AUTO_UPDATE_MS = 600000;
// How long the page waits for the saved settings before it draws with its defaults.
export const SETTINGS_WAIT_MS = 2000;

export const initialState = (): PageState => ({
  settings: defaultSettings,
  page: 'overview',
  sys: {},
  game: UNCHECKED_GAME,
  servers: UNCHECKED_SERVERS,
  steam: { installed: false },
  scan: null,
  scanning: false,
  busy: new Set(),
  dialogData: null,
  toastText: '',
  channel: '',
  progressMessage: '',
  updateActive: false,
  client: { running: false, phase: 'closed', message: '' },
  news: [],
  signIn: null,
  settingsLoaded: false,
  savedSettingsApplied: false,
  engineDown: '',
});

function entryOf(value: unknown): { status: string; latency: number | null } {
  const rec = isRecord(value) ? value : {};
  return { ...rec, status: textOf(rec.status, 'unknown'), latency: numberOf(rec.latency) };
}

export function normalizeServers(answer: unknown): Servers {
  if (!isRecord(answer)) return defaultServers();
  return { ...answer, vanilla: entryOf(answer.vanilla), modded: entryOf(answer.modded) };
}

export function normalizeClient(answer: unknown, previous: ClientStatus): ClientStatus {
  if (!isRecord(answer)) return previous;
  return { ...answer, running: answer.running === true, phase: textOf(answer.phase, ''), message: textOf(answer.message, '') };
}

/** The sign-in the engine could not hand to a browser, with the address to open by hand. */
export function signInHandOverOf(error: unknown): SignInHandOver | null {
  const values = templateValues(BROWSER_NOT_OPENED, hostErrorText(error));
  const address = values?.get('url') ?? '';
  return /^https?:\/\//i.test(address) ? { address, cause: values?.get('cause') ?? '' } : null;
}

/** Whether a Steam answer ends a pending sign-in: signed in, or no sign-in pending any more. */
function endsSignIn(steam: HostRecord): boolean {
  const signedIn = steam.authenticated === true && steam.linked === true && typeof steam.id === 'string' && steam.id !== '';
  return signedIn || steam.pending === false;
}

function settingsOf(answer: unknown): Settings | null {
  return isRecord(answer) ? (answer as unknown as Settings) : null;
}

/**
 * One entry of the player's data the launcher set aside, as the host tells it until the page
 * says it showed it: where it lay, where it lies now, why, which of the player's things it was
 * and what the player has now in its place.
 */
export interface SetAsideNote {
  id?: number;
  path: string;
  aside: string;
  why: string;
  what?: string;
  now?: string;
}

export interface StoreDeps {
  host: Host;
  sound: Pick<SoundEngine, 'play' | 'config'>;
  doc?: Document;
  // What the sign-in's dialog shows of a sign-in no browser took; the page root gives its
  // component here, so the store itself draws no component.
  signInBody?: (handOver: SignInHandOver) => ComponentChildren;
}

type Listener = () => void;

export class PageStore {
  state: PageState = initialState();
  settingsRef: Settings = defaultSettings;
  backPage: PageKey = 'overview';
  private listeners = new Set<Listener>();
  private toastTimer: unknown;
  private focusReturn: HTMLElement | null = null;
  private signInDialog: DialogData | null = null;
  private running = false;
  private busyTimers: unknown[] = [];
  private fixedTimers: Array<() => void> = [];
  private unlisteners: Array<() => void> = [];
  private pending = new Set<string>();
  private shownTold = false;
  // Set-asides the host told, waiting for the dialog in front of them to close.
  private setAsideWaiting: SetAsideNote[] = [];
  // The last set-aside this page was told of: the host tells each until the page says it showed it.
  private setAsideTold = 0;
  // The dialog that tells set-asides, while it shows, with the notes it tells.
  private setAsideShowing: { data: DialogData; notes: SetAsideNote[] } | null = null;
  // The last set-aside the player closed, and whether the host is being told so now.
  private setAsideClosed = 0;
  private setAsideTelling = false;

  /**
   * The host as every part of the page reaches it: the host tells each set-aside of the player's
   * data in every system_info answer until the page says it showed it, so every such answer,
   * whoever asked, passes the notes the page has not yet been told to the page's dialog.
   */
  readonly pageHost: Host;

  constructor(private deps: StoreDeps) {
    const host = deps.host;
    this.pageHost = {
      ...host,
      call: ((cmd: string, args?: object) =>
        host.call(cmd, args).then((answer) => {
          const notes = cmd === 'system_info' && isRecord(answer) && answer.setAside;
          if (Array.isArray(notes)) {
            this.tellSetAside(this.newSetAsides(notes));
            // A note the player closed that the host still hands on: telling it so failed.
            const closed = (n: unknown) => isRecord(n) && (numberOf(n.id) ?? 0) > 0 && (numberOf(n.id) ?? 0) <= this.setAsideClosed;
            if (notes.some(closed)) this.setAsideSeen();
          }
          return answer;
        })) as Host['call'],
    };
    deps.sound.config = this.state.settings;
    // Outside the app there is nothing to wait for: the defaults are the page's settings.
    if (!deps.host.inApp) this.state = { ...this.state, settingsLoaded: true };
  }

  subscribe(fn: Listener): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private set(patch: Partial<PageState>): void {
    const busyChanged = patch.busy !== undefined && patch.busy !== this.state.busy;
    this.state = { ...this.state, ...patch };
    if (patch.settings) this.deps.sound.config = patch.settings;
    if (patch.steam && this.state.signIn && endsSignIn(patch.steam)) this.endSignIn();
    if (busyChanged && this.running) this.rebuildBusyTimers();
    for (const fn of [...this.listeners]) fn();
  }

  /**
   * A poll that brings nothing new leaves the page as it is: no render, no repaint. The first
   * answer of a check is news even when it reads as the servers did before it.
   */
  private setPolled<K extends 'client' | 'steam' | 'servers' | 'news'>(key: K, value: PageState[K]): void {
    const unchecked = this.state[key] === UNCHECKED_SERVERS;
    if (!unchecked && JSON.stringify(value) === JSON.stringify(this.state[key])) return;
    this.set({ [key]: value } as Partial<PageState>);
  }

  private get host(): Host {
    return this.pageHost;
  }

  private get doc(): Document | undefined {
    return this.deps.doc ?? (typeof document === 'undefined' ? undefined : document);
  }

  t = (vi: string, en: string): string => (this.state.settings.language === 'vi' ? vi : en);
  private tNow = (vi: string, en: string): string => (this.settingsRef.language === 'vi' ? vi : en);

  // ---- notices, dialogs and the busy set -------------------------------------------------

  toast = (text?: string): void => {
    if (!text) return;
    cancelLater(this.toastTimer);
    this.toastTimer = later(() => this.set({ toastText: '' }), TOAST_MS);
    this.set({ toastText: text });
  };

  closeToast = (): void => this.set({ toastText: '' });

  dialog = (data: DialogData): void => {
    // A dialog put in front of the set-asides' before the player closed it: they wait for it,
    // to show again once it closes.
    const showing = this.setAsideShowing;
    if (showing && showing.data !== data && this.state.dialogData === showing.data) {
      this.setAsideShowing = null;
      this.setAsideWaiting = showing.notes.concat(this.setAsideWaiting);
    }
    const active = this.doc?.activeElement;
    this.focusReturn = active instanceof HTMLElement ? active : null;
    this.set({ dialogData: data });
  };

  // Closes the dialog; given a record, only while that record is still the one shown, so a
  // confirmation that ends late never closes a dialog opened after it.
  closeDialog = (data?: DialogData): void => {
    if (!this.state.dialogData || (data && this.state.dialogData !== data)) return;
    const closed = this.state.dialogData;
    // Closing the sign-in's dialog is the player dismissing the address.
    const dismissed = this.state.dialogData === this.signInDialog;
    if (dismissed) this.signInDialog = null;
    this.set(dismissed ? { dialogData: null, signIn: null } : { dialogData: null });
    const back = this.focusReturn;
    this.focusReturn = null;
    if (back && back.isConnected) back.focus();
    const showing = this.setAsideShowing;
    if (showing && showing.data === closed) {
      this.setAsideShowing = null;
      this.setAsideClosed = Math.max(this.setAsideClosed, ...showing.notes.map((n) => numberOf(n.id) ?? 0));
      this.setAsideSeen();
    }
    if (this.setAsideWaiting.length > 0) this.tellSetAside([]);
  };

  /**
   * The player closed the set-asides' dialog: the host hands those notes on no more, and keeps
   * them no longer. Until then every page that comes back shows them again, and so does the next
   * start of a launcher closed meanwhile.
   */
  private setAsideSeen(): void {
    if (this.setAsideClosed <= 0 || this.setAsideTelling) return;
    this.setAsideTelling = true;
    this.host
      .call('system_info', { setAsideShown: this.setAsideClosed })
      .catch(() => undefined)
      .finally(() => {
        this.setAsideTelling = false;
      });
  }

  /** The notes of an answer this page has not been told of yet, in the host's order. */
  private newSetAsides(notes: unknown[]): SetAsideNote[] {
    const fresh: SetAsideNote[] = [];
    for (const note of notes) {
      if (!isRecord(note)) continue;
      const id = numberOf(note.id);
      if (id != null && id <= this.setAsideTold) continue;
      if (id != null) this.setAsideTold = id;
      fresh.push(note as unknown as SetAsideNote);
    }
    return fresh;
  }

  /**
   * What of the player's data the launcher set aside: which of their things it was, what they
   * have now in its place, where it lay, where it lies now and why, in one dialog once no other
   * dialog is in front of it. Only once the player closes it is the host told (setAsideSeen).
   */
  private tellSetAside(notes: SetAsideNote[]): void {
    const waiting = this.setAsideWaiting.concat(notes);
    this.setAsideWaiting = this.state.dialogData ? waiting : [];
    if (waiting.length === 0 || this.state.dialogData) return;
    const t = this.tNow;
    const text = (s: unknown) => messageText(String(s), this.settingsRef.language);
    const data: DialogData = {
      title: t('Một số dữ liệu của bạn đã được chuyển chỗ', 'Some of your data was moved aside'),
      body: (
        <>
          <p>{t('Không có gì bị xoá; mỗi mục vẫn còn ở chỗ mới:', 'Nothing was deleted; each is kept where it now lies:')}</p>
          <ul>
            {waiting.map((n) => (
              <li>
                {typeof n.what === 'string' && (
                  <p>
                    <strong>{text(n.what)}.</strong> {typeof n.now === 'string' ? text(n.now) : ''}
                  </p>
                )}
                <p>
                  {n.path} → {n.aside}. {text(n.why)}
                </p>
              </li>
            ))}
          </ul>
        </>
      ),
    };
    this.dialog(data);
    this.setAsideShowing = { data, notes: waiting };
  }

  private setBusy(key: string, on: boolean): void {
    const next = new Set(this.state.busy);
    if (on) next.add(key);
    else next.delete(key);
    this.set({ busy: next });
  }

  /** A command of a player's action; `settle` also takes its answer, or why it failed. */
  act = async (key: string, cmd: string, args: object = {}, success?: string, settle?: (answer: unknown, error?: unknown) => void): Promise<unknown> => {
    this.setBusy(key, true);
    try {
      const answer = await this.host.call(cmd, args);
      if (success) this.toast(success);
      settle?.(answer);
      return answer;
    } catch (e) {
      settle?.(null, e);
      const handOver = cmd === 'set_steam_link' ? signInHandOverOf(e) : null;
      if (handOver) this.showSignIn(handOver);
      else this.toast(errorText(e, this.settingsRef.language));
      this.deps.sound.play(`warning-${key}`);
      return undefined;
    } finally {
      this.setBusy(key, false);
    }
  };

  // The address stays in its own dialog (a notice would go after a few seconds) while the
  // sign-in is pending; the Steam polling ends it.
  private showSignIn(handOver: SignInHandOver): void {
    const t = this.tNow;
    const data: DialogData = {
      title: t('Đăng nhập Steam trong trình duyệt', 'Sign in with Steam in a browser'),
      body: this.deps.signInBody?.(handOver) ?? null,
    };
    this.signInDialog = data;
    this.set({ signIn: handOver });
    this.dialog(data);
  }

  private endSignIn(): void {
    const shown = this.signInDialog;
    this.signInDialog = null;
    this.set({ signIn: null });
    if (shown) this.closeDialog(shown);
  }

  // ---- settings ---------------------------------------------------------------------------

  private showSettings(next: Settings, loaded = false): void {
    this.settingsRef = next;
    this.set(loaded ? { settings: next, settingsLoaded: true, savedSettingsApplied: true } : { settings: next });
  }

  /**
   * The first screen has been drawn with the player's saved settings: the shell is told, once
   * (a new launcher on trial is kept only then). A failure to tell it changes nothing here.
   */
  firstScreenShown = (): void => {
    if (this.shownTold || !this.host.inApp || !this.state.savedSettingsApplied) return;
    this.shownTold = true;
    this.host.windowOp('shown').catch(() => undefined);
  };

  save = async (partial: Partial<Settings>, opts: { rawError?: boolean } = {}): Promise<boolean> => {
    const previous = this.settingsRef;
    let next: Settings = { ...previous, ...partial };
    this.showSettings(next);
    if (!this.host.inApp) {
      this.toast(this.tNow('Cần bản Windows để lưu cài đặt.', 'The Windows app is required to save settings.'));
      return false;
    }
    try {
      // The host changes the Steam link on its own (sign-in, sign-out, reading the Steam
      // facts); a save that does not set the link itself keeps the one the host holds.
      if (!('steamLinked' in partial) && !('steamId' in partial)) {
        const held = settingsOf(await this.host.call('get_settings').catch(() => null));
        if (held && typeof held.steamLinked === 'boolean' && typeof held.steamId === 'string') {
          if (held.steamLinked !== next.steamLinked || held.steamId !== next.steamId) {
            const mine = next;
            next = { ...next, steamLinked: held.steamLinked, steamId: held.steamId };
            if (this.settingsRef === mine) this.showSettings(next);
          }
        }
      }
      await this.host.call('save_settings', { settings: next });
      return true;
    } catch (e) {
      if (this.settingsRef === next) {
        // Go back to what the host really holds; the record shown before may be stale.
        const held = settingsOf(await this.host.call('get_settings').catch(() => null));
        if (this.settingsRef === next) this.showSettings(held ?? previous);
      }
      this.toast(opts.rawError ? messageText(String(e), this.settingsRef.language) : errorText(e, this.settingsRef.language));
      return false;
    }
  };

  // ---- navigation and facts ---------------------------------------------------------------

  go = (page: PageKey): void => {
    if (this.state.page !== 'steam') this.backPage = this.state.page;
    this.set({ page });
    const scroller = this.doc?.querySelector('.page-scroll');
    if (scroller) scroller.scrollTop = 0;
    if (page === 'steam') void this.refresh();
  };

  back = (): void => this.go(this.backPage);

  refresh = async (): Promise<void> => {
    if (!this.host.inApp) return;
    const [sys, game, steam] = await Promise.allSettled([
      this.host.call('system_info'),
      this.host.call('game_info'),
      this.host.call('steam_info'),
    ]);
    const patch: Partial<PageState> = {};
    if (sys.status === 'fulfilled' && isRecord(sys.value)) patch.sys = sys.value;
    if (game.status === 'fulfilled' && isRecord(game.value)) patch.game = game.value;
    if (steam.status === 'fulfilled' && isRecord(steam.value)) patch.steam = steam.value;
    // A first read that failed tells what the page knows then: no game.
    if (!patch.game && this.state.game === UNCHECKED_GAME) patch.game = { ...UNCHECKED_GAME };
    this.set(patch);
  };

  probe = (): Promise<unknown> => this.act('probe', 'probe_servers', {}, undefined, this.probed);

  /**
   * A probe's answer, or why it failed. A probe whose engine could not start checked no server:
   * they read not checked, and the reason stays in view until a probe answers. Any other failure
   * puts the defaults in their place.
   */
  private probed = (answer: unknown, error?: unknown): void => {
    if (error !== undefined) {
      const why = hostErrorText(error);
      this.set(engineCannotStart(why) ? { servers: UNCHECKED_SERVERS, engineDown: why } : { servers: defaultServers(), engineDown: '' });
      return;
    }
    if (this.state.engineDown) this.set({ engineDown: '' });
    this.setPolled('servers', normalizeServers(answer));
  };

  private probeNow = (): Promise<unknown> =>
    this.host.call('probe_servers').then(
      (s) => this.running && this.probed(s),
      (e) => this.running && this.probed(null, e),
    );

  chooseFolder = async (): Promise<void> => {
    const path = await this.act('folder', 'choose_game_folder');
    if (typeof path !== 'string' || path === '') return;
    await this.save({ gamePath: path });
    await this.refresh();
  };

  launch = async (): Promise<void> => {
    const answer = await this.act('steam-check', 'steam_info', { force: true });
    if (!isRecord(answer)) return;
    this.set({ steam: answer });
    const t = this.tNow;
    if (answer.authenticated !== true || answer.linked !== true) {
      this.dialog({
        title: t('Đăng nhập Steam để chơi', 'Sign in with Steam to play'),
        body: (
          <p>
            {t(
              'Bạn cần đăng nhập Steam trước khi chơi. Sau khi đăng nhập thành công, bấm Chơi Game để tiếp tục.',
              'Sign in with Steam first. Once signed in, press Play Game to continue.',
            )}
          </p>
        ),
        label: t('Đăng nhập Steam', 'Sign in with Steam'),
        confirm: async () => {
          await this.act('steam-login', 'set_steam_link', { linked: true });
          await this.refresh();
        },
      });
      return;
    }
    this.set({ progressMessage: t('Đang mở client…', 'Opening client…') });
    const result = await this.act('launch', 'launch_game');
    if (result === undefined) return; // refused: act has shown the error
    // The answer's message is the toast line; an answer without one leaves the line empty.
    const message = isRecord(result) && typeof result.message === 'string' ? result.message : '';
    if (message) this.toast(messageText(message, this.settingsRef.language));
    else this.closeToast();
  };

  fetchNews = async (): Promise<void> => {
    const answer = await this.act('news', 'check_updates', { kind: 'news' });
    if (answer == null) return;
    const items = isRecord(answer) ? answer.items : undefined;
    if (!Array.isArray(items)) {
      this.toast(this.tNow('Feed phải có mảng items.', 'The feed must contain an items array.'));
      return;
    }
    this.set({ news: normalizeNews(items) });
  };

  startScan = async (): Promise<void> => {
    this.set({ scanning: true, scan: { files: 0, bytes: 0 } });
    try {
      const answer = await this.act('scan', 'scan_game');
      if (answer != null) {
        this.set({ scan: isRecord(answer) ? answer : this.state.scan });
        await this.refresh();
        const issues = isRecord(answer) ? answer.issues : undefined;
        this.deps.sound.play(issues != null && issues !== 0 ? 'scan-warning' : 'scan-success');
      }
    } finally {
      this.set({ scanning: false });
    }
  };

  cleanup = (target: string): void => {
    const t = this.tNow;
    this.dialog({
      title: t('Xác nhận dọn dữ liệu', 'Confirm cleanup'),
      body: (
        <>
          <p>
            {target === 'launcher'
              ? t(
                  'Chuyển các file trong cache riêng của launcher vào vùng khôi phục.',
                  'Move files in the launcher’s own cache to a recovery folder.',
                )
              : t(
                  'Chỉ chuyển file .log cũ hơn 7 ngày trong thư mục TheIsle/Saved/Logs sang vùng khôi phục.',
                  'Only move .log files older than 7 days from TheIsle/Saved/Logs into recovery.',
                )}
          </p>
          <p>
            {t(
              'Không xóa save, mod hay file game. Dung lượng vẫn được giữ trong bản sao cho đến khi bạn tự quản lý.',
              'Saves, mods and game files are preserved. Quarantined data still uses disk space until you manage the backups.',
            )}
          </p>
        </>
      ),
      label: t('Dọn an toàn', 'Clean safely'),
      confirm: async () => {
        const answer = await this.act(`clean-${target}`, 'clean_cache', { target });
        if (answer == null) return;
        const rec = isRecord(answer) ? answer : {};
        const files = numberOf(rec.files) ?? '—';
        const size = formatSize(rec.bytes);
        this.toast(
          t(`Đã chuyển ${files} file (${size}) vào bản sao khôi phục.`, `Moved ${englishCount(files, 'file', 'files')} (${size}) to recovery.`),
        );
      },
    });
  };

  performance = (): void => {
    const t = this.tNow;
    this.dialog({
      title: t('Cấu hình hiệu suất có thể hoàn tác', 'Reversible performance preset'),
      body: (
        <>
          <p>
            {t(
              'Đóng game trước khi áp dụng. Launcher sao lưu GameUserSettings.ini rồi: tắt Lumen, độ phân giải 85%, ánh sáng/phản chiếu/bóng/hiệu ứng/cây cỏ mức 1, texture và địa hình mức 2.',
              'Close the game first. The launcher backs up GameUserSettings.ini, then turns Lumen off and sets resolution 85%, lighting/reflections/shadows/effects/foliage level 1, textures and landscape level 2.',
            )}
          </p>
          <p>
            {t(
              'Thiết lập có thể cải thiện tốc độ tùy máy nhưng không đảm bảo FPS. Nút Khôi phục cho phép trả lại cấu hình cũ.',
              'Performance depends on hardware; no FPS gain is guaranteed. Restore returns the previous settings.',
            )}
          </p>
        </>
      ),
      label: t('Sao lưu & áp dụng', 'Back up & apply'),
      confirm: async () => {
        await this.act('performance', 'apply_performance', {}, t('Đã sao lưu và áp dụng preset.', 'Preset applied with a backup.'));
      },
    });
  };

  // ---- start-up, polling and events -------------------------------------------------------

  // Runs one polling call unless the previous call of the same poll is still out.
  private poll(name: string, run: () => Promise<unknown>): void {
    if (this.pending.has(name)) return;
    this.pending.add(name);
    run()
      .catch(() => undefined)
      .finally(() => this.pending.delete(name));
  }

  private pollStatus = (): void => {
    this.poll('client_status', async () => {
      const answer = await this.host.call('client_status');
      if (this.running) this.setPolled('client', normalizeClient(answer, this.state.client));
    });
    if (this.state.busy.size === 0) {
      this.poll('steam_info', async () => {
        const answer = await this.host.call('steam_info');
        if (this.running && isRecord(answer)) this.setPolled('steam', answer);
      });
    }
  };

  private pollProbe = (): void => {
    if (!this.doc?.hidden) this.poll('probe_servers', this.probeNow);
  };

  private pollNews = (): void => {
    this.poll('news', async () => {
      const answer = await this.host.call('check_updates', { kind: 'news' });
      if (this.running) this.setPolled('news', normalizeNews(isRecord(answer) ? answer.items : undefined));
    });
  };

  // Every answer of the automatic check is silent but one: a newer launcher held back for lack
  // of room, told once per version (the host says when: `tell`, kept across starts). The version
  // dialog asks afresh ("Check launcher version").
  private pollAutoUpdate = (): void => {
    this.poll('auto_update', async () => {
      const answer = await this.host.call('auto_update');
      const rec = isRecord(answer) ? answer : {};
      const held = textOf(rec.noRoom, '');
      if (held && rec.tell === true) this.toast(messageText(held, this.settingsRef.language));
    });
  };

  private rebuildBusyTimers(): void {
    for (const id of this.busyTimers) cancelEvery(id);
    this.busyTimers = [every(this.pollStatus, STATUS_MS)];
    if (this.state.busy.size === 0) this.busyTimers.push(every(this.pollProbe, PROBE_MS));
    this.pollStatus();
  }

  start(): void {
    if (this.running || !this.host.inApp) return;
    this.running = true;
    const host = this.host;

    host.call('launcher_channel').then(
      (channel) => this.running && this.set({ channel: textOf(channel, '') }),
      () => undefined,
    );
    // The page draws once the saved settings are in; a host that keeps them long does not keep
    // the window blank.
    const waited = later(this.settingsIn, SETTINGS_WAIT_MS);
    this.fixedTimers.push(() => cancelLater(waited));
    host.call('get_settings').then(
      (answer) => {
        if (!this.running) return;
        const stored = settingsOf(answer);
        if (!stored) {
          this.settingsIn();
          return;
        }
        this.showSettings(stored, true);
        void this.refresh();
        host.call('runtime_info').then(
          (info) => {
            const found = isRecord(info) ? info.gamePath : undefined;
            // Only when the player has not picked a folder while the engine was asked.
            if (this.running && stored.gamePath === '' && typeof found === 'string' && found !== '' && this.settingsRef.gamePath === '') {
              void this.save({ gamePath: found }, { rawError: true }).then((ok) => {
                if (ok) void this.refresh();
              });
            }
          },
          (e) => this.running && this.toast(messageText(String(e), this.settingsRef.language)),
        );
        void this.probeNow();
        host.call('check_updates', { kind: 'news' }).then(
          (n) => this.running && this.set({ news: normalizeNews(isRecord(n) ? n.items : undefined) }),
          () => undefined,
        );
      },
      (e) => {
        if (!this.running) return;
        this.toast(errorText(e, this.settingsRef.language));
        this.settingsIn();
      },
    );

    this.rebuildBusyTimers();
    const news = every(this.pollNews, NEWS_MS);
    const firstUpdate = later(this.pollAutoUpdate, AUTO_UPDATE_FIRST_MS);
    const update = every(this.pollAutoUpdate, AUTO_UPDATE_MS);
    this.fixedTimers.push(
      () => cancelEvery(news),
      () => cancelLater(firstUpdate),
      () => cancelEvery(update),
    );

    const on = (event: string, fn: (payload: unknown) => void) => {
      host.listen(event, (p) => this.running && fn(p)).then(
        (off) => (this.running ? this.unlisteners.push(off) : off()),
        () => undefined,
      );
    };
    on('scan-progress', (p) => this.set({ scan: isRecord(p) ? p : this.state.scan }));
    on('client-progress', (p) => {
      if (isRecord(p)) this.set({ progressMessage: textOf(p.message, '') });
    });
    on('native-update-progress', (p) => {
      if (!isRecord(p)) return;
      const patch: Partial<PageState> = { updateActive: p.active === true };
      if (typeof p.message === 'string' && p.message !== '') patch.progressMessage = p.message;
      this.set(patch);
    });
  }

  private settingsIn = (): void => {
    if (!this.state.settingsLoaded) this.set({ settingsLoaded: true });
  };

  stop(): void {
    cancelLater(this.toastTimer);
    if (!this.running) return;
    this.running = false;
    for (const id of this.busyTimers) cancelEvery(id);
    this.busyTimers = [];
    for (const clear of this.fixedTimers) clear();
    this.fixedTimers = [];
    for (const off of this.unlisteners) off();
    this.unlisteners = [];
  }
}
