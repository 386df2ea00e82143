import { X } from 'lucide-preact';
import { useContext, useEffect, useRef, useState } from 'preact/hooks';
import { TranslateContext } from '../context';
import type { DialogData } from '../types';
import { Button } from './Button';

const FOCUSABLE = 'button:not([disabled]), input, select, a[href]';

export function ConfirmDialog({ data, onClose }: { data: DialogData; onClose: (data: DialogData) => void }) {
  const t = useContext(TranslateContext);
  const [waiting, setWaiting] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    box.current?.querySelector<HTMLElement>('#dialog-close')?.focus();
  }, []);

  const close = () => {
    if (!waiting) onClose(data);
  };

  const confirm = async () => {
    if (!data.confirm) return;
    setWaiting(true);
    try {
      await data.confirm();
      onClose(data);
    } catch {
      // The dialog stays open; the action has reported its own failure.
    } finally {
      setWaiting(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      close();
      return;
    }
    if (e.key !== 'Tab' || !box.current) return;
    const items = [...box.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (items.length === 0) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  };

  return (
    <div
      class="modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div class="dialog panel" role="dialog" aria-modal="true" aria-label={data.title} ref={box} onKeyDown={onKeyDown}>
        <header>
          <h2>{data.title}</h2>
          <Button id="dialog-close" class="icon-button" icon={X} title={t('Đóng', 'Close')} disabled={waiting} onClick={close} />
        </header>
        <div class="dialog-body">{data.body}</div>
        <footer>
          <Button id="dialog-cancel" disabled={waiting} onClick={close}>
            {t('Đóng', 'Close')}
          </Button>
          {data.confirm && (
            <Button id="dialog-confirm" class={data.danger ? 'danger' : 'primary'} busy={waiting} onClick={() => void confirm()}>
              {data.label || t('Xác nhận', 'Confirm')}
            </Button>
          )}
        </footer>
      </div>
    </div>
  );
}
