import type { ComponentChildren } from 'preact';
import { ChevronDown, CircleCheck, FolderOpen } from 'lucide-preact';
import { usePage } from '../context';
import { sound } from '../sound';
import { Button, type Icon } from './Button';

export interface SelectOption {
  value: string;
  label: string;
}

export function SelectField({
  id,
  value,
  onChange,
  options,
  label,
}: {
  id: string;
  value: string;
  onChange: (value: string) => unknown;
  options: SelectOption[];
  label: string;
}) {
  return (
    <div class="select-wrap">
      <select
        id={id}
        data-sound={id}
        aria-label={label}
        value={value}
        onChange={(e) => {
          sound.play(id);
          onChange((e.currentTarget as HTMLSelectElement).value);
        }}
      >
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
      <ChevronDown />
    </div>
  );
}

export function Toggle({ id, value, onChange, label }: { id: string; value: boolean; onChange: () => unknown; label: string }) {
  return (
    <Button id={id} role="switch" aria-checked={value ? 'true' : 'false'} aria-label={label} class={value ? 'toggle on' : 'toggle'} onClick={() => onChange()}>
      <span />
    </Button>
  );
}

export function ActionTile({
  id,
  icon,
  title,
  subtitle,
  onClick,
  active = false,
  busy = false,
}: {
  id: string;
  icon: Icon;
  title: ComponentChildren;
  subtitle?: ComponentChildren;
  onClick: () => unknown;
  active?: boolean;
  busy?: boolean;
}) {
  return (
    <Button id={id} icon={icon} busy={busy} onClick={() => onClick()} class={active ? 'action-tile active' : 'action-tile'}>
      <b>{title}</b>
      {subtitle != null && <small>{subtitle}</small>}
      {active && <CircleCheck class="tile-check" />}
    </Button>
  );
}

export function GameFolderField({ prefix }: { prefix: string }) {
  const { t, c, chooseFolder, busy } = usePage();
  const path = typeof c.gamePath === 'string' ? c.gamePath : '';
  return (
    <div class="path-field">
      <span title={path}>{path || t('Chưa chọn thư mục', 'No folder selected')}</span>
      <Button
        id={`${prefix}-browse`}
        icon={FolderOpen}
        title={t('Duyệt thư mục game', 'Browse game folder')}
        busy={busy.has('folder')}
        onClick={() => void chooseFolder()}
      />
    </div>
  );
}
