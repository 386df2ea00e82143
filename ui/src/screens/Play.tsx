import { useState } from 'preact/hooks';
import {
  Activity,
  Calendar,
  ChevronLeft,
  ChevronRight,
  CircleCheck,
  Download,
  Gamepad2,
  Gift,
  Play,
  Puzzle,
  SignalHigh,
  Star,
  Users,
} from 'lucide-preact';
import { Button, Panel, SelectField, ServerRows, openGuide, textOf, usePage } from './kit';
import { Hero } from './Hero';
import { figureOrDash } from './numbers';
import {
  carouselItem,
  carouselPicture,
  launchLabel,
  nextSlot,
  noticeParts,
  previousSlot,
  runningNotice,
} from './playLogic';


type Mode = 'vanilla' | 'modded';

const MODES = [
  {
    key: 'vanilla' as Mode,
    picture: '/assets/vanilla.png',
    Icon: Gamepad2,
    title: ['SERVER THƯỜNG', 'VANILLA SERVER'],
    tags: [
      { Icon: Gamepad2, text: ['Trải nghiệm gốc', 'Original experience'] },
      { Icon: Users, text: ['Cân bằng', 'Balanced'] },
      { Icon: SignalHigh, text: ['Vanilla', 'Vanilla'] },
    ],
  },
  {
    key: 'modded' as Mode,
    picture: '/assets/modded.png',
    Icon: Puzzle,
    title: ['SERVER MOD', 'MODDED SERVER'],
    tags: [
      { Icon: Puzzle, text: ['Nội dung mở rộng', 'Expanded content'] },
      { Icon: Star, text: ['Thế giới đặc biệt', 'Special worlds'] },
      { Icon: Users, text: ['Cộng đồng', 'Community'] },
    ],
  },
] as const;

const FEATURED = [
  { Icon: Puzzle, text: ['Thế giới Mod', 'Modded worlds'], guide: 3 },
  { Icon: Calendar, text: ['Cộng đồng', 'Community'], guide: 1 },
  { Icon: Gift, text: ['Hướng dẫn', 'Guides'], guide: 0 },
] as const;

export function PlayPage() {
  const page = usePage();
  const { t, c, save, launch, client, busy, servers, probe, news } = page;
  const [slot, setSlot] = useState(0);

  const running = client?.running === true;
  const label = launchLabel(busy, client);
  const notice = runningNotice(client);
  const entry = (servers as Record<string, unknown> | undefined)?.[c.mode] as Record<string, unknown> | undefined;
  const item = carouselItem(Array.isArray(news) ? news : [], slot);

  return (
    <div class="play-layout">
      <div class="play-main">
        <Hero play />
        <div class="mode-grid">
          {MODES.map(({ key, picture, Icon, title, tags }) => {
            const chosen = c.mode === key;
            return (
              <Button
                key={key}
                id={`mode-${key}`}
                class={`mode-card ${key} ${chosen ? 'chosen' : 'unchosen'}`}
                aria-pressed={chosen ? 'true' : 'false'}
                onClick={() => save({ mode: key })}
              >
                <img class="mode-picture" src={picture} alt="" />
                <span class="mode-caption">
                  <span class="mode-name">
                    <span class="mode-icon">
                      <Icon />
                    </span>
                    <span>
                      <h2>{t(title[0], title[1])}</h2>
                      <small>{key.toUpperCase()}</small>
                    </span>
                  </span>
                  <span class="mode-tags">
                    {tags.map(({ Icon: TagIcon, text }) => (
                      <span class="mode-tag" key={text[1]}>
                        <TagIcon />
                        {t(text[0], text[1])}
                      </span>
                    ))}
                  </span>
                </span>
                {chosen && <CircleCheck class="mode-check" />}
              </Button>
            );
          })}
        </div>
        <div class="launch-area">
          {running && (
            <p role="status">
              {noticeParts(t(notice[0], notice[1])).map((part, at) =>
                part.command ? (
                  <code key={at} class="told-command">
                    {part.text}
                  </code>
                ) : (
                  <span key={at}>{part.text}</span>
                ),
              )}
            </p>
          )}
          <Button
            id="launch-game"
            class="gold-button"
            icon={Play}
            busy={busy.has('launch') || busy.has('steam-check')}
            disabled={running}
            onClick={() => launch()}
          >
            {t(label[0], label[1])}
          </Button>
          <label for="server-select">{t('CHỌN CHẾ ĐỘ MÁY CHỦ', 'SELECT SERVER MODE')}</label>
          <SelectField
            id="server-select"
            value={c.mode}
            label={t('Chọn máy chủ', 'Select server')}
            onChange={(mode: string) => save({ mode })}
            options={[
              { value: 'vanilla', label: t('Server Thường (Vanilla)', 'Vanilla Server') },
              { value: 'modded', label: t('Server Mod (Modded)', 'Modded Server') },
            ]}
          />
        </div>
      </div>
      <aside class="play-aside">
        <Panel icon={Activity} title={t('TRẠNG THÁI SERVER', 'SERVER STATUS')}>
          <ServerRows prefix="play" compact />
          <small class="muted players">
            {t('Người chơi online', 'Players online')}: {figureOrDash(entry?.online)} / {figureOrDash(entry?.maxPlayers)}
          </small>
          <Button id="play-probe-link" class="text-button" onClick={() => probe()}>
            {t('Làm mới trạng thái', 'Refresh status')}
            <ChevronRight />
          </Button>
        </Panel>
        <Panel icon={Download} title={t('THÔNG TIN CẬP NHẬT', 'UPDATE INFORMATION')}>
          <div class="update-card">
            <img src={carouselPicture(slot)} alt="" />
            <h3>{item ? textOf(item.title) : t('Chưa có thông báo mới', 'No new announcements')}</h3>
            <p>{item ? textOf(item.body) : ''}</p>
          </div>
          <div class="carousel-controls">
            <Button
              id="update-prev"
              class="icon-button"
              icon={ChevronLeft}
              title={t('Tin trước', 'Previous item')}
              aria-label={t('Tin trước', 'Previous item')}
              onClick={() => setSlot(previousSlot)}
            />
            {[0, 1, 2].map((n) => (
              <Button
                key={n}
                id={`update-dot-${n}`}
                class={n === slot ? 'carousel-dot active' : 'carousel-dot'}
                title={`${t('Tin', 'Item')} ${n + 1}`}
                aria-label={`${t('Tin', 'Item')} ${n + 1}`}
                onClick={() => setSlot(n)}
              />
            ))}
            <Button
              id="update-next"
              class="icon-button"
              icon={ChevronRight}
              title={t('Tin sau', 'Next item')}
              aria-label={t('Tin sau', 'Next item')}
              onClick={() => setSlot(nextSlot)}
            />
          </div>
        </Panel>
        <Panel icon={Star} title={t('TÍNH NĂNG NỔI BẬT', 'FEATURED')}>
          <div class="mini-features">
            {FEATURED.map(({ Icon, text, guide }, i) => (
              <Button key={i} id={`play-feature-${i}`} icon={Icon} onClick={() => openGuide(page)(guide)}>
                <span>{t(text[0], text[1])}</span>
              </Button>
            ))}
          </div>
        </Panel>
      </aside>
    </div>
  );
}

export default PlayPage;
