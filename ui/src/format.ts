// Values from the host are shown only when they have the expected kind; anything else reads "—".

export const DASH = '—';

export function formatSize(bytes: unknown): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes)) return DASH;
  const units: Array<[number, string]> = [
    [1024 ** 3, 'GB'],
    [1024 ** 2, 'MB'],
    [1024, 'KB'],
  ];
  for (const [size, unit] of units) {
    if (bytes >= size) return `${(Math.round((bytes / size) * 10) / 10).toFixed(1)} ${unit}`;
  }
  return `${bytes} B`;
}

// A text for display: texts as they are, everything else (numbers included) as "—".
export function textOf(value: unknown, fallback = DASH): string {
  return typeof value === 'string' ? value : fallback;
}

export function numberOf(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
