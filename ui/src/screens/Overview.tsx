import {
  Activity,
  Calendar,
  ChevronRight,
  CircleCheck,
  FileText,
  Gift,
  Headphones,
  Info,
  RefreshCw,
  Rocket,
  Scale,
  ShieldCheck,
  Star,
  TriangleAlert,
  Users,
} from 'lucide-preact';
import { Button, Panel, openGuide, textOf, usePage, type PageKey } from './kit';
import { Hero } from './Hero';
import { checkedStatus } from '../serverStatus';
import { gameUnchecked } from '../types';


const RULES = [
  { Icon: ShieldCheck, text: ['Không hack/cheat.', 'No hacks or cheats.'] },
  { Icon: Users, text: ['Tôn trọng người chơi khác.', 'Respect other players.'] },
  { Icon: TriangleAlert, text: ['Không phá luật sự kiện.', 'Follow event rules.'] },
  { Icon: Headphones, text: ['Khiếu nại qua Admin/Support.', 'Contact Admin/Support for help.'] },
  { Icon: Info, text: ['Không lạm dụng lỗi game.', 'Do not exploit game bugs.'] },
] as const;

const NEWS_PICTURES = ['/assets/vanilla.png', '/assets/environment.png', '/assets/modded.png'];

const FEATURES: readonly { Icon: typeof Star; text: readonly [string, string]; page?: PageKey; guide?: number }[] = [
  { Icon: Headphones, text: ['Admin hỗ trợ nhanh', 'Community support'], page: 'support' },
  { Icon: RefreshCw, text: ['Kiểm tra cập nhật', 'Update information'], page: 'settings' },
  { Icon: Calendar, text: ['Sự kiện cộng đồng', 'Community events'], page: 'support' },
  { Icon: Gift, text: ['Quà tặng & hoạt động', 'Gifts & activities'], page: 'support' },
  { Icon: Users, text: ['Cộng đồng Ombre', 'Ombre community'], page: 'support' },
  { Icon: Rocket, text: ['Tối ưu & ổn định', 'Performance & stability'], guide: 2 },
];

/** The body of the "View all" dialog; it reads the page state so its busy state follows. */
function NewsRefresh() {
  const { t, busy, fetchNews } = usePage();
  return (
    <Button id="news-refresh" icon={RefreshCw} busy={busy.has('news')} onClick={() => fetchNews()}>
      {t('Tải tin mới', 'Fetch news')}
    </Button>
  );
}

export function OverviewPage() {
  const page = usePage();
  const { t, c, go, dialog, game, servers, news } = page;
  const installed = game?.installed === true;
  const checking = gameUnchecked(game) && c.gamePath !== '';
  const modded = checkedStatus(servers, 'modded');
  const shown = Array.isArray(news) ? news.slice(0, 3) : [];

  const openItem = (item: { title?: unknown; body?: unknown }) =>
    dialog({ title: textOf(item.title), body: <p class="pre-wrap">{textOf(item.body)}</p> });

  return (
    <>
      <Hero />
      <div class="overview-grid content-pad">
        <div class="overview-left">
          <Panel icon={Activity} title={t('TRẠNG THÁI HỆ THỐNG', 'SYSTEM STATUS')}>
            <div class={installed ? 'system-ok ready' : 'system-ok'}>
              <CircleCheck />
              <span>
                {installed
                  ? t('Đã tìm thấy bản cài game', 'Game installation detected')
                  : checking
                    ? t('Đang kiểm tra bản cài game…', 'Checking the game installation…')
                    : t('Launcher sẵn sàng cấu hình', 'Launcher ready to configure')}
              </span>
            </div>
            <small class="muted">
              {modded === 'reachable'
                ? t('Server MOD online', 'MOD server online')
                : modded === 'unchecked'
                  ? t('Đang chờ server', 'Waiting for server')
                  : t('Server MOD offline', 'MOD server offline')}
            </small>
          </Panel>
          <Panel icon={Scale} title={t('LUẬT MÁY CHỦ', 'SERVER RULES')} class="rules">
            <ul>
              {RULES.map(({ Icon, text }) => (
                <li key={text[1]}>
                  <Icon />
                  <span>{t(text[0], text[1])}</span>
                </li>
              ))}
            </ul>
          </Panel>
        </div>
        <Panel
          icon={FileText}
          title={t('TIN TỨC MỚI', 'LATEST NEWS')}
          class="news-panel"
          extra={
            <Button
              id="news-all"
              class="text-button"
              onClick={() => dialog({ title: t('Tin tức & thông báo', 'News & announcements'), body: <NewsRefresh /> })}
            >
              {t('Xem tất cả', 'View all')}
              <ChevronRight />
            </Button>
          }
        >
          {shown.length === 0 ? (
            <p class="muted">{t('Chưa có thông báo mới.', 'No new announcements.')}</p>
          ) : (
            shown.map((item, i) => (
              <Button key={i} id={`news-item-${i}`} class="news-item" onClick={() => openItem(item)}>
                <img src={NEWS_PICTURES[i]} alt="" />
                <span class="news-text">
                  <span class={`news-tag tag-${i}`}>{t('Thông báo', 'News')}</span>
                  <h3>{textOf(item?.title)}</h3>
                  <p>{textOf(item?.body)}</p>
                </span>
              </Button>
            ))
          )}
        </Panel>
        <Panel icon={Star} title={t('ĐIỂM NỔI BẬT', 'HIGHLIGHTS')}>
          <div class="features-grid">
            {FEATURES.map(({ Icon, text, page: target, guide }, i) => (
              <Button
                key={i}
                id={`feature-${i}`}
                class={`feature feature-${i}`}
                icon={Icon}
                onClick={() => (target ? go(target) : openGuide(page)(guide ?? 0))}
              >
                <span>{t(text[0], text[1])}</span>
              </Button>
            ))}
          </div>
        </Panel>
      </div>
    </>
  );
}

export default OverviewPage;
