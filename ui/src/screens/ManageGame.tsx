import {
  Activity,
  Brush,
  Cpu,
  Download,
  FolderOpen,
  Gamepad2,
  Gauge,
  HardDrive,
  Layers,
  MemoryStick,
  Microchip,
  RefreshCw,
  Rocket,
  RotateCcw,
  ShieldCheck,
  SlidersHorizontal,
  Trash2,
  Wifi,
  X,
} from 'lucide-preact';
import {
  ActionTile,
  Button,
  GameFolderField,
  PageHeading,
  Panel,
  ServerRows,
  SystemMeters,
  formatSize,
  usePage,
  type Page,
} from './kit';
import { englishCount, isNumber, nonEmptyText } from './numbers';
import { scanView, type ScanRecord } from './scanView';
import { messageText } from '../errors';
import { isUpToDate } from '../version';

function ScanResult() {
  const { t, c, scan, scanning, act } = usePage();
  if (!scan) return null;
  const view = scanView(scan as ScanRecord, scanning, c.language, formatSize);
  return (
    <div class={`scan-result ${view.state}`} role="status">
      <div class="scan-head">
        <strong>{t(view.heading[0], view.heading[1])}</strong>
        <span>{t(view.count[0], view.count[1])}</span>
      </div>
      <div class={view.indeterminate ? 'scan-progress indeterminate' : 'scan-progress'}>
        <span style={{ width: `${view.barPercent}%` }} />
      </div>
      <p>{t(view.line[0], view.line[1])}</p>
      {view.errors !== null && <pre>{view.errors}</pre>}
      {view.showCancel && (
        <Button id="scan-cancel" icon={X} onClick={() => act('scan-cancel', 'cancel_scan')}>
          {t('Dừng kiểm tra', 'Stop scan')}
        </Button>
      )}
    </div>
  );
}

function LauncherDownload() {
  const { t, act } = usePage();
  return (
    <Button
      id="launcher-download"
      icon={Download}
      onClick={() => act('download', 'open_link', { kind: 'launcher_download' })}
    >
      {t('Tải launcher', 'Download launcher')}
    </Button>
  );
}

function confirmRestorePreset(page: Page) {
  const { t, dialog, act } = page;
  dialog({
    title: t('Khôi phục cấu hình đồ họa?', 'Restore graphics configuration?'),
    body: (
      <p>
        {t(
          'Thay cấu hình hiện tại bằng bản sao trước khi áp dụng preset. Hãy đóng game trước.',
          'Replace the current configuration with the backup from before the preset. Close the game first.',
        )}
      </p>
    ),
    label: t('Khôi phục', 'Restore'),
    confirm: async () => {
      await act(
        'restore-preset',
        'restore_performance',
        {},
        t('Đã khôi phục cấu hình.', 'Graphics configuration restored.'),
      );
    },
  });
}

function confirmRestoreCleanup(page: Page) {
  const { t, dialog, act, toast } = page;
  dialog({
    title: t('Khôi phục file đã dọn?', 'Restore cleaned files?'),
    body: (
      <p>
        {t(
          'Trả file từ lần dọn gần nhất về vị trí cũ, không ghi đè file đang tồn tại.',
          'Return files from the latest cleanup to their original locations without overwriting existing files.',
        )}
      </p>
    ),
    confirm: async () => {
      const count = await act('restore-cleanup', 'restore_cleanup');
      if (isNumber(count)) toast(t(`Đã khôi phục ${count} file.`, `Restored ${englishCount(count, 'file', 'files')}.`));
    },
  });
}

function confirmSteamValidate(page: Page) {
  const { t, dialog, act } = page;
  dialog({
    title: t('Kiểm tra bằng Steam?', 'Validate with Steam?'),
    body: (
      <p>
        {t(
          'Steam có thể tải lại file gốc và ghi đè bản mod. Hãy sao lưu mod của bạn trước khi tiếp tục.',
          'Steam may download original files and overwrite mods. Back up your mods before continuing.',
        )}
      </p>
    ),
    label: t('Mở Steam Verify', 'Open Steam Verify'),
    confirm: async () => {
      await act('steam-validate', 'steam_action', { action: 'verify' });
    },
  });
}

/** The restore choices; each opens its own confirmation in place of this dialog. */
function RestoreChoices() {
  const page = usePage();
  const { t } = page;
  return (
    <>
      <p>
        {t(
          'Chọn bản sao cần khôi phục. File game được sửa qua kiểm tra chính thức của Steam.',
          'Choose a backup to restore. Game files can be repaired with Steam’s official validation.',
        )}
      </p>
      <div class="stack">
        <Button id="restore-preset" icon={RotateCcw} onClick={() => confirmRestorePreset(page)}>
          {t('Khôi phục cấu hình đồ họa', 'Restore graphics configuration')}
        </Button>
        <Button id="restore-cleanup" icon={Brush} onClick={() => confirmRestoreCleanup(page)}>
          {t('Khôi phục lần dọn gần nhất', 'Restore last cleanup')}
        </Button>
        <Button id="steam-validate" icon={ShieldCheck} onClick={() => confirmSteamValidate(page)}>
          {t('Mở Steam Verify', 'Open Steam Verify')}
        </Button>
      </div>
    </>
  );
}

export function ManageGamePage() {
  const page = usePage();
  const { t, c, save, game, sys, scanning, busy, dialog, act, toast, startScan, cleanup, performance, probe } = page;

  const build = game?.build;
  const size = game?.size;
  const sizeText = isNumber(size) ? `${game?.sizePartial === true ? '≥ ' : ''}${formatSize(size)}` : '—';

  const checkVersion = async () => {
    const answer = (await act('update', 'check_updates', { kind: 'update' })) as Record<string, unknown> | null | undefined;
    if (answer === null || answer === undefined) return;
    const version = typeof answer.version === 'string' ? answer.version : '';
    // The version running (or an older one) is nothing to download.
    const current = isUpToDate(version) === true;
    // A newer one the launcher cannot take now for lack of room, as it stands at this check.
    const noRoom = typeof answer.noRoom === 'string' ? answer.noRoom : '';
    dialog({
      title: t('Phiên bản launcher', 'Launcher version'),
      body: (
        <>
          <p>{version}</p>
          {current && <p class="up-to-date">{t('Launcher đã là bản mới nhất.', 'The launcher is up to date.')}</p>}
          <p class="pre-wrap">{typeof answer.notes === 'string' ? answer.notes : ''}</p>
          {!current && <LauncherDownload />}
          {!current && noRoom && <p>{messageText(noRoom, c.language)}</p>}
        </>
      ),
    });
  };

  const optimizeSystem = () =>
    dialog({
      title: t('Tối ưu máy', 'Optimize PC'),
      body: <p>{t('Chuyển cấu hình nguồn của hệ thống sang Hiệu suất cao.', 'Switch the system’s power profile to performance.')}</p>,
      label: t('Áp dụng', 'Apply'),
      confirm: async () => {
        await act(
          'optimize-system',
          'optimize_system',
          { restore: false },
          t('Đã chuyển cấu hình nguồn của hệ thống sang Hiệu suất cao.', 'The system’s power profile is now performance.'),
        );
      },
    });

  const releaseMemory = async () => {
    const answer = (await act('memory', 'release_launcher_memory')) as Record<string, unknown> | null | undefined;
    if (answer === null || answer === undefined) return;
    toast(`${t('Đã giải phóng ', 'Released ')}${formatSize(answer.released ?? null)}`);
  };

  return (
    <>
      <PageHeading icon={Download} title={t('QUẢN LÝ GAME', 'MANAGE GAME')} />
      <div class="manage-grid content-pad">
        <div class="stack">
          <Panel title={t('CLIENT MOD', 'MOD CLIENT')} class="client-panel">
            <div class="client-actions">
              <Button
                id="install-client"
                icon={Download}
                busy={busy.has('install-client')}
                onClick={() =>
                  act('install-client', 'install_client', {}, t('Client MOD đã sẵn sàng.', 'MOD client is ready.'))
                }
              >
                {t('Cập nhật client MOD', 'Update MOD client')}
              </Button>
              <Button id="launcher-check" icon={RefreshCw} busy={busy.has('update')} onClick={checkVersion}>
                {t('Kiểm tra phiên bản launcher', 'Check launcher version')}
              </Button>
            </div>
          </Panel>
          <Panel class="game-panel">
            <div class="game-summary">
              <div class="game-cover">
                <img src="/assets/vanilla.png" alt="" />
                <div class="game-name">
                  THE ISLE
                  <small>EVRIMA</small>
                </div>
              </div>
              <dl class="game-facts">
                <div>
                  <dt>
                    <Gamepad2 />
                    {t('Phiên bản game', 'Game version')}
                  </dt>
                  <dd>{nonEmptyText(build) ? `Build ${build}` : '—'}</dd>
                </div>
                <div>
                  <dt>
                    <Layers />
                    {t('Dung lượng game', 'Game size')}
                  </dt>
                  <dd>{sizeText}</dd>
                </div>
                <div>
                  <dt>
                    <HardDrive />
                    {t('Ổ đĩa khả dụng', 'Available disk space')}
                  </dt>
                  <dd>{formatSize(isNumber(sys?.diskFree) ? sys.diskFree : null)}</dd>
                </div>
                <div class="folder-fact">
                  <dt>
                    <FolderOpen />
                    {t('Thư mục game', 'Game folder')}
                  </dt>
                  <dd>
                    <GameFolderField prefix="manage" />
                  </dd>
                </div>
              </dl>
            </div>
            <div class="tile-grid">
              <ActionTile
                id="optimize-system"
                icon={Cpu}
                title={t('Tối ưu máy', 'Optimize PC')}
                busy={busy.has('optimize-system')}
                onClick={optimizeSystem}
              />
              <ActionTile
                id="restore-power"
                icon={RotateCcw}
                title={t('Khôi phục cấu hình nguồn', 'Restore power profile')}
                onClick={() =>
                  act(
                    'restore-power',
                    'optimize_system',
                    { restore: true },
                    t('Đã khôi phục cấu hình nguồn.', 'Power profile restored.'),
                  )
                }
              />
              <ActionTile
                id="scan-files"
                icon={ShieldCheck}
                title={t('Kiểm tra file', 'Scan files')}
                busy={scanning}
                onClick={() => startScan()}
              />
              <ActionTile id="clean-game" icon={Trash2} title={t('Dọn rác game', 'Clean game logs')} onClick={() => cleanup('game')} />
              <ActionTile
                id="restore-game"
                icon={RotateCcw}
                title={t('Khôi phục', 'Restore')}
                onClick={() => dialog({ title: t('Khôi phục cấu hình / dữ liệu', 'Restore settings / data'), body: <RestoreChoices /> })}
              />
              <ActionTile
                id="optimize-game"
                icon={SlidersHorizontal}
                title={t('Tối ưu game', 'Tune graphics')}
                onClick={() => performance()}
              />
            </div>
            <ScanResult />
          </Panel>
          <Panel icon={Gauge} title={t('TỐI ƯU HIỆU SUẤT', 'PERFORMANCE TUNING')}>
            <div class="tile-grid">
              <ActionTile
                id="performance-preset"
                icon={Rocket}
                title={t('Tăng hiệu suất', 'Performance preset')}
                onClick={() => performance()}
              />
              <ActionTile
                id="memory-inspect"
                icon={MemoryStick}
                title={t('Giải phóng RAM launcher', 'Release launcher RAM')}
                busy={busy.has('memory')}
                onClick={releaseMemory}
              />
              <ActionTile id="gpu-preset" icon={Microchip} title={t('Tối ưu GPU', 'GPU settings')} onClick={() => performance()} />
              <ActionTile
                id="smooth-mode"
                icon={Gamepad2}
                title={t('Giảm hiệu ứng launcher', 'Reduce launcher effects')}
                active={c.reducedEffects === true}
                onClick={() => save({ reducedEffects: !c.reducedEffects })}
              />
            </div>
          </Panel>
        </div>
        <div class="stack">
          <Panel icon={Activity} title={t('TRẠNG THÁI HỆ THỐNG', 'SYSTEM STATUS')}>
            <SystemMeters />
          </Panel>
          <Panel icon={Wifi} title={t('KẾT NỐI NHANH', 'QUICK CONNECTION')}>
            <ServerRows prefix="manage" compact />
            <Button id="manage-probe" class="wide" icon={RefreshCw} busy={busy.has('probe')} onClick={() => probe()}>
              {t('Kiểm tra lại', 'Check again')}
            </Button>
          </Panel>
        </div>
      </div>
    </>
  );
}

export default ManageGamePage;
