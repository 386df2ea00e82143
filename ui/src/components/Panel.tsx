import type { ComponentChildren } from 'preact';
import { Check } from 'lucide-preact';
import type { Icon } from './Button';

export interface PanelProps {
  icon?: Icon;
  title?: ComponentChildren;
  subtitle?: ComponentChildren;
  children?: ComponentChildren;
  class?: string;
  extra?: ComponentChildren;
}

export function Panel({ icon: IconC, title, subtitle, children, class: extra, extra: aside }: PanelProps) {
  return (
    <section class={['panel', extra].filter(Boolean).join(' ')}>
      {title != null && title !== '' && (
        <header class="panel-heading">
          {IconC && <IconC />}
          <div>
            <h2>{title}</h2>
            {subtitle != null && subtitle !== '' && <p>{subtitle}</p>}
          </div>
          {aside}
        </header>
      )}
      {children}
    </section>
  );
}

export function PageHeading({ icon: IconC, title, subtitle }: { icon: Icon; title: ComponentChildren; subtitle?: ComponentChildren }) {
  return (
    <div class="page-heading">
      <div class="heading-icon">
        <IconC />
      </div>
      <div class="heading-text">
        <h1>{title}</h1>
        {subtitle != null && subtitle !== '' && <p>{subtitle}</p>}
      </div>
      <img src="/assets/rex.png" alt="" />
    </div>
  );
}

export function BrandMark({ small = false }: { small?: boolean }) {
  return (
    <div class={small ? 'brand small' : 'brand'} role="img" aria-label="Ombrevale">
      <span aria-hidden="true">OMBRE</span>
      <strong aria-hidden="true">VALE</strong>
      {!small && <em aria-hidden="true">THE ISLE · EVRIMA</em>}
    </div>
  );
}

export type Tone = 'muted' | 'green' | 'red';

export function Badge({ children, tone = 'muted' }: { children?: ComponentChildren; tone?: Tone }) {
  return (
    <span class={`badge ${tone}`}>
      {tone === 'green' && <Check size={14} />} {children}
    </span>
  );
}
