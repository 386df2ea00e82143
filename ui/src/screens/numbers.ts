// Number texts shared by the screens. Rounding is "halves upward" on the decimal
// value the player sees, so 94.56 gives 94.6 and 37.5 gives 38; the exponent trick
// avoids binary artefacts such as 1.45 * 10 = 14.499999….

/** A text pair: Vietnamese first, English second, as `t` takes them. */
export type Pair = readonly [vi: string, en: string];

export function isNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

export function nonEmptyText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

/** Rounds to a whole number, halves upward. */
export function roundHalfUp(value: number): number {
  return Math.round(value);
}

/** Exactly one decimal, halves upward, always a point as separator. */
export function oneDecimal(value: number): string {
  const shifted = Math.round(Number(`${value}e1`));
  const rounded = Number.isFinite(shifted) ? shifted / 10 : Math.round(value * 10) / 10;
  return rounded.toFixed(1);
}

/** Whole number with thousands grouped: "12.345" in Vietnamese, "12,345" in English. */
export function groupDigits(value: number, language: string): string {
  const separator = language === 'vi' ? '.' : ',';
  const negative = value < 0;
  const digits = String(Math.trunc(Math.abs(value)));
  const groups: string[] = [];
  for (let end = digits.length; end > 0; end -= 3) {
    groups.unshift(digits.slice(Math.max(0, end - 3), end));
  }
  return (negative ? '-' : '') + groups.join(separator);
}

/** A count or figure as the screens show it: numbers and texts as they are, anything else "—". */
export function figureOrDash(value: unknown): string {
  if (isNumber(value)) return String(value);
  if (nonEmptyText(value)) return value;
  return '—';
}

/** The English word for a count: "1 file", "2 files", "0 files". Vietnamese words do not change with the count. */
export function englishCount(count: number | string, one: string, many: string): string {
  return `${count} ${count === 1 || count === '1' ? one : many}`;
}
