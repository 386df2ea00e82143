import { usePage, type ScreenProps } from '../context';

// Placeholder until the screen is built.
export default function Overview(_props: ScreenProps) {
  const { t } = usePage();
  return (
    <div class="content-pad">
      <h1>{t('Tổng quan', 'Overview')}</h1>
    </div>
  );
}
