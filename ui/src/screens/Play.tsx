import { usePage, type ScreenProps } from '../context';

// Placeholder until the screen is built.
export default function Play(_props: ScreenProps) {
  const { t } = usePage();
  return (
    <div class="content-pad">
      <h1>{t('Chơi', 'Play')}</h1>
    </div>
  );
}
