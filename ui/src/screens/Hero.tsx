import { useRef } from 'preact/hooks';
import { Gamepad2, Headphones, Play, RefreshCw, ShieldCheck } from 'lucide-preact';
import { reducedMotionQuery } from '../ambient';
import { BrandMark, Button, usePage } from './kit';

const PARALLAX = 0.007;

function parallaxAllowed(): boolean {
  return reducedMotionQuery()?.matches !== true && document.documentElement.getAttribute('data-effects') !== 'reduced';
}

const BENEFITS = [
  { Icon: Gamepad2, text: ['2 CHẾ ĐỘ CHƠI', '2 GAME MODES'] },
  { Icon: RefreshCw, text: ['CẬP NHẬT LIÊN TỤC', 'STAY UPDATED'] },
  { Icon: ShieldCheck, text: ['ỔN ĐỊNH & ÍT LAG', 'BUILT FOR STABILITY'] },
  { Icon: Headphones, text: ['CỘNG ĐỒNG OMBRE', 'OMBRE COMMUNITY'] },
] as const;

/** The large banner of the Overview and Play screens. */
export function Hero({ play = false }: { play?: boolean }) {
  const { t, go } = usePage();
  const ref = useRef<HTMLDivElement>(null);

  // The creature follows the pointer a little; the properties keep their last values.
  const onPointerMove = (e: PointerEvent) => {
    const el = ref.current;
    if (!el || !parallaxAllowed()) return;
    const box = el.getBoundingClientRect();
    el.style.setProperty('--px', `${(e.clientX - box.left - box.width / 2) * PARALLAX}px`);
    el.style.setProperty('--py', `${(e.clientY - box.top - box.height / 2) * PARALLAX}px`);
  };

  return (
    <div ref={ref} class={play ? 'hero play-hero' : 'hero'} onPointerMove={onPointerMove}>
      <div class="hero-scenery" />
      <img
        class="hero-rex"
        src="/assets/rex.png"
        alt={t('Khủng long trong thung lũng Ombrevale', 'Dinosaur in the Ombrevale valley')}
      />
      <div class="hero-copy">
        <BrandMark />
        {play ? (
          <ul class="hero-benefits">
            {BENEFITS.map(({ Icon, text }) => (
              <li key={text[1]}>
                <Icon />
                <span>{t(text[0], text[1])}</span>
              </li>
            ))}
          </ul>
        ) : (
          <>
            <p class="slogan">{t('Sinh tồn. Chiến đấu. Thống trị.', 'Survive. Fight. Dominate.')}</p>
            <Button id="play-now" class="gold-button" icon={Play} onClick={() => go('play')}>
              {t('CHƠI NGAY', 'PLAY NOW')}
            </Button>
          </>
        )}
      </div>
    </div>
  );
}
