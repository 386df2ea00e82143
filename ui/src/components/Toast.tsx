import { Activity, X } from 'lucide-preact';
import { useContext } from 'preact/hooks';
import { TranslateContext } from '../context';
import { Button } from './Button';

export function Toast({ text, onClose }: { text: string; onClose: () => void }) {
  const t = useContext(TranslateContext);
  return (
    <div class="toast" role="status">
      <Activity />
      <span>{text}</span>
      <Button id="toast-close" class="icon-button" icon={X} title={t('Đóng', 'Close')} onClick={onClose} />
    </div>
  );
}
