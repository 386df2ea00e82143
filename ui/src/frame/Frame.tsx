// The page's own window frame: title bar, sidebar, header chips, status bar and overlays.

import {
  Activity,
  CircleCheck,
  Download,
  Flame,
  HardDrive,
  Headphones,
  House,
  Minus,
  Play,
  Settings as Gear,
  Square,
  Volume2,
  VolumeX,
  Wifi,
  X,
} from 'lucide-preact';
import { errorText, messageText } from '../errors';
import { formatSize, isRecord, numberOf, textOf } from '../format';
import { checkedStatus } from '../serverStatus';
import type { Host, WindowOperation } from '../host';
import type { PageStore, PageState } from '../store';
import { gameUnchecked, type PageKey } from '../types';
import { Button, type Icon } from '../components/Button';
import { BrandMark } from '../components/Panel';
import { LAUNCHER_VERSION } from '../version';

export const navPages: ReadonlyArray<[PageKey, Icon, string, string]> = [
  ['overview', House, 'Tổng quan', 'Overview'],
  ['play', Play, 'Chơi', 'Play'],
  ['settings', Gear, 'Cài đặt', 'Settings'],
  ['manage', Download, 'Quản lý game', 'Manage game'],
  ['support', Headphones, 'Hỗ trợ', 'Support'],
];

interface FrameProps {
  store: PageStore;
  state: PageState;
  host: Host;
}

export function windowAction(store: PageStore, host: Host, op: Exclude<WindowOperation, 'start_dragging'>): void {
  if (!host.inApp) return;
  host.windowOp(op).catch((e) => store.toast(errorText(e, store.settingsRef.language)));
}

export function TitleBar({ store, state, host }: FrameProps) {
  const t = store.t;
  return (
    <div class="titlebar">
      <div
        class="title-drag"
        onMouseDown={(e) => {
          if (e.button !== 0) return;
          // The press is the window's move, not the start of a text selection or of a drag of
          // what lies under it.
          e.preventDefault();
          if (host.inApp) host.windowOp('start_dragging').catch(() => undefined);
        }}
        onDblClick={() => windowAction(store, host, 'toggle_maximize')}
      >
        <Flame />
        <span>
          {'OMBREVALE '}
          <span class="dim">{`— ${state.channel}`}</span>
        </span>
      </div>
      <div class="window-controls">
        <Button id="window-minimize" icon={Minus} title={t('Thu nhỏ', 'Minimize')} onClick={() => windowAction(store, host, 'minimize')} />
        <Button
          id="window-maximize"
          icon={Square}
          title={t('Phóng to / khôi phục', 'Maximize / restore')}
          onClick={() => windowAction(store, host, 'toggle_maximize')}
        />
        <Button id="window-close" icon={X} title={t('Đóng ứng dụng', 'Close app')} onClick={() => windowAction(store, host, 'close')} />
      </div>
    </div>
  );
}

export function Sidebar({ store, state }: FrameProps) {
  const t = store.t;
  return (
    <aside class="sidebar">
      <div class="sidebar-art" />
      <div class="sidebar-logo">
        <img src="/assets/rex.png" alt="" />
        <BrandMark small />
      </div>
      <nav aria-label={t('Điều hướng chính', 'Main navigation')}>
        {navPages.map(([key, IconC, vi, en]) => (
          <Button
            key={key}
            id={`nav-${key}`}
            icon={IconC}
            class={state.page === key ? 'nav-item selected' : 'nav-item'}
            aria-current={state.page === key ? 'page' : undefined}
            onClick={() => store.go(key)}
          >
            {t(vi, en)}
          </Button>
        ))}
      </nav>
      <div class="sidebar-footer">
        <Flame />
        <div>
          <div>THE ISLE · EVRIMA</div>
          <small>{`Launcher v${LAUNCHER_VERSION} ${state.channel}`}</small>
        </div>
      </div>
    </aside>
  );
}

export function TopActions({ store, state }: FrameProps) {
  const t = store.t;
  const linked = state.steam.linked === true;
  const name = typeof state.steam.name === 'string' ? state.steam.name : '';
  return (
    <div class="top-actions">
      <Button id="header-discord" class="discord-chip" icon={Headphones} onClick={() => void store.act('discord', 'open_link', { kind: 'discord' })}>
        Discord
      </Button>
      <span class="live">
        <span class="dot" />
        {state.channel}
      </span>
      <Button
        id="header-steam"
        class="steam-chip"
        busy={state.busy.has('steam-login')}
        onClick={async () => {
          if (linked) {
            store.go('steam');
            return;
          }
          await store.act('steam-login', 'set_steam_link', { linked: true });
          await store.refresh();
        }}
      >
        <img class="steam-logo" src="/assets/steam.ico" alt="" />
        {linked && name !== '' ? name : t('Đăng nhập Steam', 'Sign in with Steam')}
      </Button>
      <Button id="header-settings" class="icon-button" icon={Gear} title={t('Cài đặt tài khoản Steam', 'Steam account settings')} onClick={() => store.go('steam')} />
    </div>
  );
}

export function StatusBar({ store, state }: FrameProps) {
  const t = store.t;
  const installed = state.game.installed === true;
  // A saved folder whose facts have not come yet is being checked, not missing.
  const checking = gameUnchecked(state.game) && state.settings.gamePath !== '';
  const build = textOf(state.game.build, '');
  const diskFree = numberOf(state.sys.diskFree);
  const entry = state.servers[state.settings.mode];
  const latency = numberOf(isRecord(entry) ? entry.latency : undefined);
  const server = checkedStatus(state.servers, state.settings.mode);
  return (
    <div class="statusbar">
      <span class="status-game">
        <CircleCheck class={installed ? 'green' : 'cyan'} />
        <span>
          {installed
            ? t('Đã tìm thấy game', 'Game detected')
            : checking
              ? t('Đang kiểm tra thư mục game…', 'Checking the game folder…')
              : t('Chọn thư mục game trong Cài đặt', 'Choose your game folder in Settings')}
          {build !== '' && ` · Build ${build}`}
        </span>
      </span>
      <span class="status-disk">
        <HardDrive />
        {diskFree ? `${formatSize(diskFree)} ${t('trống', 'free')}` : '—'}
      </span>
      <span class="status-server">
        <Wifi />
        {latency != null
          ? `TCP ${latency} ms`
          : server === 'reachable'
            ? 'Server online'
            : // Not checked yet is no offline server; a check that found none is. An engine that
              // cannot start checks nothing, and why stays here until it starts.
              server === 'unchecked'
              ? t('Server chưa kiểm tra', 'Server not checked') + (state.engineDown && ` · ${messageText(state.engineDown, state.settings.language)}`)
              : 'Server offline'}
      </span>
      <Button
        id="footer-sound"
        class="icon-button"
        icon={state.settings.sound ? Volume2 : VolumeX}
        title={t('Bật/tắt âm thanh', 'Toggle sound')}
        onClick={() => void store.save({ sound: !state.settings.sound })}
      />
    </div>
  );
}

export function RuntimeOverlay({ store, state }: FrameProps) {
  const t = store.t;
  if (!state.busy.has('launch') && !state.busy.has('install-client') && !state.updateActive) return null;
  return (
    <div class="runtime-shade" role="status" aria-live="polite">
      <div class="runtime-card">
        <div class="runtime-spinner" />
        <h2>{state.updateActive ? t('Đang cập nhật launcher', 'Updating launcher') : t('Đang chuẩn bị game', 'Preparing game')}</h2>
        <p>{state.progressMessage ? messageText(state.progressMessage, state.settings.language) : t('Đang kiểm tra phiên bản…', 'Checking version…')}</p>
      </div>
    </div>
  );
}

export const MAINTENANCE_TITLE = 'Bảo trì Ombrevale';

export function MaintenanceBanner({ state }: { state: PageState }) {
  const item = state.news.find((n) => n.title === MAINTENANCE_TITLE);
  if (!item) return null;
  return (
    <div class="maintenance-banner" role="status" aria-live="polite">
      <Activity size={20} />
      <span>{item.body}</span>
    </div>
  );
}
