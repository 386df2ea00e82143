import type { ComponentChildren, JSX } from 'preact';
import { useState } from 'preact/hooks';
import { LoaderCircle, type LucideIcon } from 'lucide-preact';
import { sound } from '../sound';

// Lucide marks an icon given no label of its own aria-hidden: beside its text it is not read.
export type Icon = LucideIcon;

export interface ButtonProps extends Omit<JSX.ButtonHTMLAttributes<HTMLButtonElement>, 'icon' | 'onClick' | 'class' | 'id'> {
  id: string;
  icon?: Icon;
  children?: ComponentChildren;
  class?: string;
  busy?: boolean;
  onClick?: (e: MouseEvent) => unknown;
}

// Every button of the page: its id is also its sound id.
export function Button({ id, icon: IconC, children, class: extra, busy = false, onClick, disabled, ...rest }: ButtonProps) {
  const [ripple, setRipple] = useState<{ x: number; y: number; n: number } | null>(null);
  const classes = ['button', extra, busy ? 'busy' : ''].filter(Boolean).join(' ');
  return (
    <button
      type="button"
      {...rest}
      id={id}
      data-sound={id}
      class={classes}
      disabled={Boolean(disabled) || busy}
      aria-busy={busy ? 'true' : 'false'}
      onPointerEnter={() => sound.play(id, true)}
      onClick={(e: MouseEvent) => {
        sound.play(id);
        const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
        setRipple((r) => ({ x: e.clientX - box.left, y: e.clientY - box.top, n: (r?.n ?? 0) + 1 }));
        onClick?.(e);
      }}
    >
      {busy ? <LoaderCircle class="spin" /> : IconC ? <IconC /> : null}
      {children}
      {ripple && (
        <span class="ripple-clip" aria-hidden="true">
          <span key={ripple.n} class="ripple" style={{ left: `${ripple.x}px`, top: `${ripple.y}px` }} />
        </span>
      )}
    </button>
  );
}
