import { usePage, type ScreenProps } from '../context';

// Placeholder until the screen is built.
export default function ManageGame(_props: ScreenProps) {
  const { t } = usePage();
  return (
    <div class="content-pad">
      <h1>{t('Quản lý game', 'Manage game')}</h1>
    </div>
  );
}
