import { useState } from 'preact/hooks';
import {
  Activity,
  Brush,
  Download,
  FolderOpen,
  Gauge,
  Globe,
  HardDrive,
  Monitor,
  Palette,
  RefreshCw,
  Search,
  Server,
  Settings as Gear,
  SlidersHorizontal,
  Volume2,
  Wifi,
} from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import {
  Button,
  GameFolderField,
  PageHeading,
  Panel,
  SelectField,
  ServerRows,
  Toggle,
  playSound,
  usePage,
} from './kit';
import { isNumber, nonEmptyText, oneDecimal, roundHalfUp } from './numbers';

interface SpeedResult {
  download?: unknown;
  upload?: unknown;
  latency?: unknown;
}

function SettingRow({ icon, label, children }: { icon: ComponentChildren; label: ComponentChildren; children: ComponentChildren }) {
  return (
    <div class="setting-row">
      {icon}
      <span class="setting-label">{label}</span>
      {children}
    </div>
  );
}

/**
 * Plays the volume preview when the press that began on the slider is released, wherever the
 * pointer is by then: a drag may end off the slider. Keyboard steps never press, so they save
 * without a preview.
 */
function previewOnRelease(down: PointerEvent): void {
  const view = (down.currentTarget as Element | null)?.ownerDocument.defaultView;
  if (!view) return;
  const end = (e: Event) => {
    if ((e as PointerEvent).pointerId !== down.pointerId) return;
    view.removeEventListener('pointerup', end, true);
    view.removeEventListener('pointercancel', end, true);
    if (e.type === 'pointerup') playSound('volume-preview');
  };
  view.addEventListener('pointerup', end, true);
  view.addEventListener('pointercancel', end, true);
}

const mbps = (value: unknown) => (isNumber(value) ? `${oneDecimal(value)} Mbps` : '—');
const ms = (value: unknown) => (isNumber(value) ? `${roundHalfUp(value)} ms` : '—');

export function SettingsPage() {
  const { t, c, save, steam, refresh, cleanup, act, probe, busy } = usePage();
  const [speed, setSpeed] = useState<SpeedResult | null>(null);

  const detected = (steam as Record<string, unknown> | undefined)?.gamePath;
  const showDetect = nonEmptyText(detected) && !c.gamePath;
  const volume = isNumber(c.volume) ? c.volume : 0;

  const useDetected = async () => {
    try {
      await save({ gamePath: detected as string });
    } finally {
      refresh();
    }
  };

  const testSpeed = async () => {
    const answer = await act('speed', 'speed_test');
    if (answer && typeof answer === 'object') setSpeed(answer as SpeedResult);
  };

  return (
    <>
      <PageHeading icon={Gear} title={t('CÀI ĐẶT LAUNCHER', 'LAUNCHER SETTINGS')} />
      <div class="settings-grid content-pad">
        <div class="stack">
          <Panel icon={HardDrive} title={t('LƯU TRỮ & DỮ LIỆU', 'STORAGE & DATA')}>
            <SettingRow icon={<FolderOpen aria-hidden="true" />} label={t('Thư mục game', 'Game folder')}>
              <GameFolderField prefix="settings" />
            </SettingRow>
            <SettingRow icon={<Brush aria-hidden="true" />} label={t('Dọn dữ liệu tạm (Cache)', 'Clear temporary data (cache)')}>
              <Button id="settings-clean-cache" icon={Brush} onClick={() => cleanup('launcher')}>
                {t('Dọn ngay', 'Clean now')}
              </Button>
            </SettingRow>
            {showDetect && (
              <Button id="detect-game" class="text-button" icon={Search} onClick={useDetected}>
                {t('Dùng bản cài phát hiện từ Steam', 'Use installation detected from Steam')}
              </Button>
            )}
          </Panel>
          <Panel icon={Palette} title={t('NGÔN NGỮ & GIAO DIỆN', 'LANGUAGE & APPEARANCE')}>
            <SettingRow
              icon={<Globe aria-hidden="true" />}
              label={<label for="launcher-language">{t('Ngôn ngữ launcher', 'Launcher language')}</label>}
            >
              <SelectField
                id="launcher-language"
                value={c.language}
                label="Language"
                onChange={(language: string) => save({ language })}
                options={[
                  { value: 'vi', label: 'Tiếng Việt' },
                  { value: 'en', label: 'English' },
                ]}
              />
            </SettingRow>
            <SettingRow icon={<Monitor aria-hidden="true" />} label={t('Giao diện', 'Theme')}>
              <SelectField
                id="launcher-theme"
                value={c.theme}
                label={t('Giao diện', 'Theme')}
                onChange={(theme: string) => save({ theme })}
                options={[
                  { value: 'cyan', label: t('Mặc định (Xanh Dạ Quang)', 'Default (Neon Cyan)') },
                  { value: 'violet', label: t('Tinh vân Tím', 'Violet Nebula') },
                ]}
              />
            </SettingRow>
            <SettingRow icon={<Gauge aria-hidden="true" />} label={t('Giảm hiệu ứng', 'Reduce visual effects')}>
              <Toggle
                id="reduce-effects"
                value={c.reducedEffects === true}
                label={t('Giảm hiệu ứng', 'Reduce visual effects')}
                onChange={() => save({ reducedEffects: !c.reducedEffects })}
              />
            </SettingRow>
          </Panel>
          <Panel icon={Volume2} title={t('ÂM THANH TƯƠNG TÁC', 'INTERACTION AUDIO')}>
            <SettingRow icon={<Volume2 aria-hidden="true" />} label={t('Âm thanh giao diện', 'Interface sounds')}>
              <Toggle
                id="sound-enable"
                value={c.sound === true}
                label={t('Âm thanh giao diện', 'Interface sounds')}
                onChange={() => save({ sound: !c.sound })}
              />
            </SettingRow>
            <SettingRow icon={<Activity aria-hidden="true" />} label={t('Âm thanh khi rê chuột', 'Hover sounds')}>
              <Toggle
                id="sound-hover"
                value={c.hoverSound === true}
                label={t('Âm thanh khi rê chuột', 'Hover sounds')}
                onChange={() => save({ hoverSound: !c.hoverSound })}
              />
            </SettingRow>
            <SettingRow
              icon={<SlidersHorizontal aria-hidden="true" />}
              label={
                <label for="sound-volume">
                  {t('Âm lượng', 'Volume')} {roundHalfUp(volume * 100)}%
                </label>
              }
            >
              <input
                id="sound-volume"
                type="range"
                min="0"
                max="1"
                step="0.01"
                value={volume}
                onInput={(e) => save({ volume: Number((e.currentTarget as HTMLInputElement).value) })}
                onPointerDown={(e) => previewOnRelease(e)}
              />
            </SettingRow>
            <Button id="sound-preview" class="text-button" onClick={() => playSound('sound-preview-cinematic')}>
              {t('Nghe thử âm thanh', 'Preview sound')}
            </Button>
          </Panel>
        </div>
        <Panel icon={Wifi} title={t('KẾT NỐI & MÁY CHỦ', 'CONNECTION & SERVERS')} class="network-panel">
          <div class="network-art" aria-hidden="true" />
          <div class="network-content">
            <Panel icon={Activity} title={t('TỐC ĐỘ KẾT NỐI TỚI SERVER', 'CONNECTION SPEED TO SERVER')}>
              <div class="connection-metrics">
                <div class="metric">
                  <Download aria-hidden="true" />
                  <small>{t('Tải xuống', 'Download')}</small>
                  <strong id="metric-download">{mbps(speed?.download)}</strong>
                </div>
                <div class="metric">
                  <RefreshCw aria-hidden="true" />
                  <small>{t('Tải lên', 'Upload')}</small>
                  <strong id="metric-upload">{mbps(speed?.upload)}</strong>
                </div>
                <div class="metric">
                  <Activity aria-hidden="true" />
                  <small>{t('Độ trễ API', 'API latency')}</small>
                  <strong id="metric-latency">{ms(speed?.latency)}</strong>
                </div>
              </div>
              <Button id="network-speed" icon={Gauge} busy={busy.has('speed')} onClick={testSpeed}>
                {t('Đo tốc độ mạng', 'Test network speed')}
              </Button>
            </Panel>
            <Panel icon={Server} title={t('TRẠNG THÁI MÁY CHỦ', 'SERVER STATUS')}>
              <ServerRows prefix="settings" />
              <Button id="settings-probe" icon={RefreshCw} busy={busy.has('probe')} onClick={() => probe()}>
                {t('Kiểm tra lại', 'Check again')}
              </Button>
            </Panel>
          </div>
        </Panel>
      </div>
    </>
  );
}

export default SettingsPage;
