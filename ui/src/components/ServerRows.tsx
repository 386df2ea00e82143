import { Gamepad2, Puzzle } from 'lucide-preact';
import { usePage } from '../context';
import { isRecord, numberOf } from '../format';
import { checkedStatus } from '../serverStatus';
import { Badge, type Tone } from './Panel';

const toneOf = (status: string): Tone => (status === 'reachable' ? 'green' : status === 'unchecked' || status === 'unconfigured' ? 'muted' : 'red');

export function ServerRows({ prefix, compact = false }: { prefix: string; compact?: boolean }) {
  const { t, servers } = usePage();
  const label = (status: string): string => {
    switch (status) {
      case 'reachable':
        return 'Online';
      case 'unconfigured':
        return t('Chưa cấu hình', 'Not configured');
      case 'unchecked':
        return t('Chưa kiểm tra', 'Not checked');
      case 'dns_error':
        return t('Lỗi DNS', 'DNS error');
      default:
        return 'Offline';
    }
  };
  const rows = (['vanilla', 'modded'] as const).map((key) => {
    const entry = servers?.[key];
    const status = checkedStatus(servers, key);
    const latency = numberOf(isRecord(entry) ? entry.latency : undefined);
    const Icon = key === 'vanilla' ? Gamepad2 : Puzzle;
    return (
      <div key={key} class={`server-row ${key}`}>
        {compact ? <span class={status === 'reachable' ? 'dot green' : 'dot'} /> : <Icon />}
        <div class="server-name">
          <b>{key === 'vanilla' ? t('SERVER THƯỜNG', 'VANILLA SERVER') : t('SERVER MOD', 'MODDED SERVER')}</b>
          {!compact && <small>{`The Isle · Evrima (${key === 'vanilla' ? 'Vanilla' : 'Modded'})`}</small>}
        </div>
        <div class="server-value">
          {latency != null ? <strong>{`${latency} ms`}</strong> : '—'}
          <Badge tone={toneOf(status)}>{label(status)}</Badge>
        </div>
      </div>
    );
  });
  return (
    <>
      <div class={compact ? 'server-rows compact' : 'server-rows'}>{rows}</div>
      <span class="sr-only">{prefix}</span>
    </>
  );
}
