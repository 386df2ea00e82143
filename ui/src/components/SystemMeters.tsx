import { Cpu, Gauge, HardDrive, MemoryStick, Microchip } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import { useHost, usePage } from '../context';
import { formatSize, isRecord, numberOf } from '../format';
import { Button, type Icon } from './Button';

export const measureRounds = 5;
const ROUND_GAP_MS = 1000;

export interface Measurement {
  info: Record<string, unknown>;
  at: number;
}

// One record for the whole page, so a meter built after a screen switch shows it at once.
let lastMeasurement: Measurement | null = null;

export function resetLastMeasurement(): void {
  lastMeasurement = null;
}

const rounded = (v: number | null): string => (v == null ? '—' : `${Math.round(v)}%`);

export function SystemMeters() {
  const { t, sys, c } = usePage();
  const host = useHost();
  const [shown, setShown] = useState<Measurement | null>(lastMeasurement);
  const [left, setLeft] = useState(0);

  useEffect(() => {
    if (left <= 0) return;
    let cancelled = false;
    const round = async () => {
      const withGpu = left === measureRounds;
      const [info, gpu] = await Promise.allSettled([
        host.call('system_info'),
        withGpu ? host.call('measure_gpu') : Promise.reject(new Error('not asked')),
      ]);
      if (cancelled) return;
      if (info.status === 'fulfilled' && isRecord(info.value)) {
        const value = { ...info.value };
        if (gpu.status === 'fulfilled' && gpu.value != null) value.gpu = gpu.value;
        lastMeasurement = { info: value, at: Date.now() };
        setShown(lastMeasurement);
      }
      setLeft((n) => Math.max(0, n - 1));
    };
    const timer = setTimeout(() => void round(), left === measureRounds ? 0 : ROUND_GAP_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [left, host]);

  const info = shown?.info ?? {};
  const cpu = numberOf(info.cpu);
  const ramTotal = numberOf(info.ramTotal);
  const ram = ramTotal ? (100 * (numberOf(info.ramUsed) ?? 0)) / ramTotal : null;
  const gpu = isRecord(info.gpu) ? numberOf(info.gpu.usage) : null;
  const diskTotal = numberOf(sys.diskTotal);
  const diskFree = numberOf(sys.diskFree);
  const disk = diskTotal && diskFree != null ? (100 * (diskTotal - diskFree)) / diskTotal : null;

  const rows: Array<[Icon, string, number | null, string]> = [
    [Cpu, 'CPU', cpu, rounded(cpu)],
    [MemoryStick, 'RAM', ram, rounded(ram)],
    [Microchip, 'GPU', gpu, rounded(gpu)],
    [HardDrive, t('Ổ đĩa', 'Disk'), disk, disk == null ? '—' : `${formatSize(diskFree)} / ${formatSize(diskTotal)}`],
  ];
  const locale = c.language === 'vi' ? 'vi-VN' : 'en-GB';
  const measuring = left > 0;

  return (
    <div class="system-meters">
      {rows.map(([IconC, label, value, text]) => (
        <div class="meter-row" key={label}>
          <IconC />
          <span>{label}</span>
          <div class="meter">
            <i style={{ width: `${value == null ? 0 : Math.max(0, Math.min(100, value))}%` }} />
          </div>
          <strong>{text}</strong>
        </div>
      ))}
      <div class="meter-actions">
        <Button id="measure-system" icon={Gauge} busy={measuring} disabled={!host.inApp || measuring} onClick={() => setLeft(measureRounds)}>
          {measuring ? `${t('Đang đo… ', 'Measuring… ')}${left}s` : t('Bắt đầu đo', 'Start measuring')}
        </Button>
        <small class="muted">
          {shown
            ? `${t('Đo lúc ', 'Measured at ')}${new Date(shown.at).toLocaleTimeString(locale)}`
            : t('Chưa đo — chỉ đo 5 giây khi bấm.', 'Not measured — measures for 5 s on click.')}
        </small>
      </div>
      <small class="muted">
        {t('GPU: tổng bộ đếm engine 3D, tối đa 100%. Không có bộ đếm sẽ hiện —.', 'GPU: summed 3D engine counters, capped at 100%. Unavailable counters show —.')}
      </small>
    </div>
  );
}
