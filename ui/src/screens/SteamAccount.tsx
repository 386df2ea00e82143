import {
  ArrowLeft,
  ChartColumn,
  Clock,
  Cloud,
  Copy,
  ExternalLink,
  Flame,
  Gamepad2,
  Globe,
  Info,
  Layers,
  Link,
  Monitor,
  RefreshCw,
  Shield,
  ShieldCheck,
  Star,
  Target,
  Unlink,
  User,
  Activity,
} from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { Badge, Button, PageHeading, Panel, usePage, type ScreenProps } from './kit';
import { accountFigures } from './steamAccount';
import { copyText } from '../clipboard';
import { nonEmptyText } from './numbers';


/** The clock the account figures are drawn with; tests of the page fix it through the browser clock. */
const nowSeconds = () => Date.now() / 1000;

/** Waits for a step whatever its outcome, so the next step of a sequence always runs. */
const settle = (step: Promise<unknown>) => step.then(
  () => undefined,
  () => undefined,
);

export function SteamAccountPage({ back }: Partial<ScreenProps>) {
  const page = usePage();
  const { t, c, steam, game, dialog, act, busy, toast, refresh, save } = page;
  const figures = accountFigures(steam, nowSeconds(), c.language);
  const { signedIn } = figures;

  const copyButton = (row: 0 | 1, value: string) =>
    value !== '' && value !== '—' ? (
      <Button
        id={`copy-steam-${row}`}
        class="icon-button"
        icon={Copy}
        title={t('Sao chép', 'Copy')}
        aria-label={t('Sao chép', 'Copy')}
        onClick={() => copyText(value, t('Đã sao chép.', 'Copied.'), toast)}
      />
    ) : null;

  const facts: { Icon: typeof Flame; label: string; value: ComponentChildren; after?: ComponentChildren }[] = [
    { Icon: Flame, label: t('Tên tài khoản Steam', 'Steam display name'), value: figures.name, after: copyButton(0, figures.name) },
    { Icon: User, label: 'Steam ID', value: figures.id, after: copyButton(1, figures.id) },
    {
      Icon: Activity,
      label: t('Trạng thái', 'Status'),
      value: signedIn ? (
        <Badge tone="green">{t('Đã đăng nhập', 'Signed in')}</Badge>
      ) : (
        <Badge tone="muted">{t('Chưa liên kết', 'Not linked')}</Badge>
      ),
    },
    { Icon: Gamepad2, label: t('Thời gian đã quan sát', 'Observed play time'), value: figures.observed ? t(...figures.observed) : '' },
    { Icon: Clock, label: t('Lần thấy game gần nhất', 'Last observed game'), value: figures.lastSeen },
    { Icon: Globe, label: t('Quốc gia / khu vực', 'Country / region'), value: signedIn ? t('Không khả dụng', 'Unavailable') : '' },
    { Icon: Layers, label: t('Loại tài khoản', 'Account type'), value: signedIn ? t('Không khả dụng', 'Unavailable') : '' },
  ];

  const unverified = <Badge tone="muted">{t('Chưa xác minh', 'Unverified')}</Badge>;
  const security = [
    {
      Icon: Link,
      label: t('Kết nối với launcher', 'Launcher connection'),
      badge: signedIn ? (
        <Badge tone="green">{t('Cục bộ', 'Local')}</Badge>
      ) : (
        <Badge tone="muted">{t('Chưa liên kết', 'Not linked')}</Badge>
      ),
    },
    { Icon: Cloud, label: 'Cloud Save', badge: unverified },
    { Icon: Monitor, label: 'Steam Overlay', badge: unverified },
    { Icon: Star, label: t('Đồng bộ thành tích', 'Achievement sync'), badge: unverified },
    { Icon: ShieldCheck, label: `VAC / ${t('bảo mật', 'security')}`, badge: unverified },
  ];

  const build = (game as Record<string, unknown> | undefined)?.build;
  const stats = [
    { Icon: Gamepad2, label: t('Phiên đã quan sát', 'Observed sessions'), value: figures.sessionCount },
    { Icon: Target, label: t('Số mạng đã giết', 'Kills'), value: signedIn ? '—' : '' },
    { Icon: Clock, label: t('Thời gian 7 ngày', 'Time this week'), value: figures.week ? t(...figures.week) : '' },
    { Icon: Layers, label: t('Build đã phát hiện', 'Detected build'), value: signedIn && nonEmptyText(build) ? build : '' },
  ];

  const refreshData = async () => {
    const answer = await act('steam-refresh', 'steam_info');
    if (answer === null || answer === undefined) return;
    await refresh();
    toast(t('Đã đọc lại dữ liệu Steam cục bộ.', 'Local Steam data refreshed.'));
  };

  const switchAccount = () =>
    dialog({
      title: t('Đổi tài khoản trong Steam', 'Switch account in Steam'),
      body: (
        <p>
          {t(
            'Mở Steam, dùng menu Steam → Change Account và tự đăng nhập. Sau đó trở lại launcher và bấm Làm mới dữ liệu. Launcher không tự đăng xuất Steam.',
            'Open Steam, use Steam → Change Account and sign in yourself. Return here and refresh. The launcher does not sign you out of Steam.',
          )}
        </p>
      ),
      label: t('Mở Steam', 'Open Steam'),
      confirm: async () => {
        await act('steam-switch', 'steam_action', { action: 'accounts' });
      },
    });

  // The launcher forgets the link locally even when the host could not sign out.
  const unlink = () =>
    dialog({
      title: t('Ngắt liên kết cục bộ?', 'Remove the local link?'),
      body: (
        <p>
          {t(
            'Bỏ liên kết trong launcher. Không đăng xuất hoặc thay đổi tài khoản Steam. Lịch sử yêu cầu mở game cục bộ được giữ lại.',
            'Remove the launcher association. Your Steam account and login stay as they are. Local launch-request history is retained.',
          )}
        </p>
      ),
      label: t('Ngắt liên kết', 'Unlink'),
      danger: true,
      confirm: async () => {
        await act('steam-unlink', 'set_steam_link', { linked: false });
        await settle(save({ steamLinked: false, steamId: '' }));
        await settle(refresh());
      },
    });

  const link = () =>
    dialog({
      title: t('Đăng nhập Steam', 'Sign in with Steam'),
      body: (
        <>
          <p>
            {t(
              'Trình duyệt sẽ mở trang đăng nhập Steam. Hoàn tất xác thực rồi quay lại launcher.',
              'Your browser will open Steam sign-in. Complete authentication and return to the launcher.',
            )}
          </p>
          <p>
            {t(
              'Không đọc hoặc lưu mật khẩu. Bạn quản lý đăng nhập trong Steam chính thức.',
              'Passwords are never read or stored. Manage sign-in in the official Steam client.',
            )}
          </p>
        </>
      ),
      label: t('Đăng nhập Steam', 'Sign in with Steam'),
      confirm: async () => {
        await act('steam-link', 'set_steam_link', { linked: true });
        await settle(refresh());
        const stored = (await act('steam-config', 'get_settings')) as Record<string, unknown> | null | undefined;
        if (stored && typeof stored === 'object') {
          await settle(
            save({
              steamLinked: stored.steamLinked === true,
              steamId: typeof stored.steamId === 'string' ? stored.steamId : '',
            }),
          );
        }
      },
    });

  const linkCaption = t('Chỉ ảnh hưởng launcher này', 'Only affects this launcher');

  return (
    <div class="steam-page">
      <div class="steam-heading">
        <Button id="steam-back" icon={ArrowLeft} onClick={() => back?.()}>
          {t('Trở về', 'Back')}
        </Button>
        <PageHeading icon={Flame} title={t('CÀI ĐẶT TÀI KHOẢN STEAM', 'STEAM ACCOUNT SETTINGS')} />
      </div>
      <div class="steam-grid">
        <Panel icon={User} title={t('THÔNG TIN TÀI KHOẢN STEAM', 'STEAM ACCOUNT INFORMATION')} class="account-panel">
          <div class="account-info">
            <div class="steam-avatar" aria-hidden="true">
              <Flame />
              <span>STEAM</span>
            </div>
            <dl class="account-facts">
              {facts.map(({ Icon, label, value, after }, i) => (
                <div key={i} data-fact={String(i)}>
                  <dt>
                    <Icon />
                    {label}
                  </dt>
                  <dd>
                    <span class="fact-value">{value}</span>
                    {after}
                  </dd>
                </div>
              ))}
            </dl>
          </div>
          <div class="account-art">
            <img src="/assets/rex.png" alt="" />
          </div>
        </Panel>
        <div class="stack">
          <Panel icon={Shield} title={t('BẢO MẬT & KẾT NỐI', 'SECURITY & CONNECTION')} class="security-panel">
            <ul class="security-list">
              {security.map(({ Icon, label, badge }, i) => (
                <li key={i}>
                  <Icon />
                  <span>{label}</span>
                  {badge}
                </li>
              ))}
            </ul>
          </Panel>
          <Panel icon={ChartColumn} title={t('LỊCH SỬ CHƠI & HOẠT ĐỘNG', 'PLAY HISTORY & ACTIVITY')}>
            <div class="activity-stats">
              {stats.map(({ Icon, label, value }, i) => (
                <div key={i} class="stat" data-stat={String(i)}>
                  <Icon />
                  <small>{label}</small>
                  <strong>{value}</strong>
                </div>
              ))}
            </div>
          </Panel>
        </div>
      </div>
      <div class="steam-actions">
        <div>
          <Button id="steam-switch" icon={RefreshCw} onClick={switchAccount}>
            {t('Đổi tài khoản', 'Switch account')}
          </Button>
          <small>{t('Quản lý đăng nhập trong Steam', 'Manage sign-in in Steam')}</small>
        </div>
        <div>
          <Button id="steam-refresh" icon={RefreshCw} busy={busy.has('steam-refresh')} onClick={refreshData}>
            {t('Làm mới dữ liệu', 'Refresh data')}
          </Button>
          <small>{t('Đọc lại nguồn cục bộ', 'Read local sources again')}</small>
        </div>
        <div>
          <Button id="steam-profile" icon={ExternalLink} onClick={() => act('steam-profile', 'open_link', { kind: 'steam_profile' })}>
            {t('Mở hồ sơ Steam', 'Open Steam profile')}
          </Button>
          <small>{t('Mở hồ sơ trên trình duyệt', 'Open profile in browser')}</small>
        </div>
        <div>
          {signedIn ? (
            <Button id="steam-unlink" class="danger" icon={Unlink} onClick={unlink}>
              {t('Ngắt liên kết', 'Unlink')}
            </Button>
          ) : (
            <Button id="steam-link" icon={Link} onClick={link}>
              {t('Đăng nhập Steam', 'Sign in with Steam')}
            </Button>
          )}
          <small>{linkCaption}</small>
        </div>
      </div>
      <Panel class="steam-note">
        <Info class="note-icon" />
        <div>
          <h2>{t('LƯU Ý QUAN TRỌNG', 'IMPORTANT NOTE')}</h2>
          <p>
            {t(
              'Hoàn tất đăng nhập trên trang Steam. Thông tin tài khoản và lịch sử sẽ hiện sau khi phiên đăng nhập được xác thực.',
              'Complete sign-in on Steam. Account information and history appear once the session is authenticated.',
            )}
          </p>
        </div>
      </Panel>
    </div>
  );
}

export default SteamAccountPage;
