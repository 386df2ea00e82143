import { usePage, type ScreenProps } from '../context';

// Placeholder until the screen is built.
export default function SteamAccount(_props: ScreenProps) {
  const { t } = usePage();
  return (
    <div class="content-pad">
      <h1>{t('Tài khoản Steam', 'Steam account')}</h1>
    </div>
  );
}
