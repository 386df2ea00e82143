import { usePage, type ScreenProps } from '../context';

// Placeholder until the screen is built.
export default function Support(_props: ScreenProps) {
  const { t } = usePage();
  return (
    <div class="content-pad">
      <h1>{t('Hỗ trợ', 'Support')}</h1>
    </div>
  );
}
