import { usePage, type ScreenProps } from '../context';

// Placeholder until the screen is built.
export default function Settings(_props: ScreenProps) {
  const { t } = usePage();
  return (
    <div class="content-pad">
      <h1>{t('Cài đặt', 'Settings')}</h1>
    </div>
  );
}
