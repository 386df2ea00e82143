// The body of the dialog that keeps a Steam sign-in's address in sight when no browser took the
// sign-in page: the player opens it by hand, on this machine or another, and the launcher picks
// the finished sign-in up by itself.
import { Copy } from 'lucide-preact';
import { copyText } from '../clipboard';
import { usePage } from '../context';
import { messageText } from '../errors';
import type { SignInHandOver } from '../types';
import { Button } from './Button';

export function SignInAddress({ address, cause }: SignInHandOver) {
  const { t, toast } = usePage();
  return (
    <>
      <p>
        {t(
          `Không trình duyệt nào mở được trang đăng nhập Steam (${messageText(cause, 'vi')}). Hãy mở địa chỉ này trong trình duyệt để đăng nhập:`,
          `No browser opened the Steam sign-in page (${messageText(cause, 'en')}). Open this address in a browser to sign in:`,
        )}
      </p>
      <div class="sign-in-address">
        <input
          id="sign-in-address"
          type="text"
          readOnly
          value={address}
          aria-label={t('Địa chỉ đăng nhập Steam', 'Steam sign-in address')}
          spellcheck={false}
          onFocus={(e) => e.currentTarget.select()}
        />
        <Button
          id="copy-sign-in-address"
          icon={Copy}
          onClick={() => copyText(address, t('Đã sao chép.', 'Copied.'), toast)}
        >
          {t('Sao chép', 'Copy')}
        </Button>
      </div>
      <p class="muted">
        {t(
          'Launcher tự nhận đăng nhập khi bạn hoàn tất trên trang đó. Địa chỉ cũng được ghi trong launcher.log.',
          'The launcher picks the sign-in up once you finish on that page. The address is also kept in launcher.log.',
        )}
      </p>
    </>
  );
}
