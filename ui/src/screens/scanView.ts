import { messageText } from '../errors';
import { englishCount, groupDigits, isNumber, type Pair } from './numbers';

/** What the scan record may hold: a progress payload or the scan's summary. */
export interface ScanRecord {
  files?: unknown;
  bytes?: unknown;
  total?: unknown;
  current?: unknown;
  verified?: unknown;
  passed?: unknown;
  issues?: unknown;
  errors?: unknown;
  cancelled?: unknown;
  failed?: unknown;
}

export type ScanState = 'running' | 'stopped' | 'failed' | 'done';

export interface ScanView {
  state: ScanState;
  heading: Pair;
  count: Pair;
  indeterminate: boolean;
  /** Width of the inner bar in per cent, not rounded. */
  barPercent: number;
  line: Pair;
  errors: string | null;
  showCancel: boolean;
}

/**
 * A finished scan always answers a summary with `cancelled` and an `errors` list.
 * When scanning has ended and the record is still a progress payload, the scan
 * command failed: it must not read as a finished scan.
 */
function isSummary(scan: ScanRecord): boolean {
  return typeof scan.cancelled === 'boolean' || Array.isArray(scan.errors);
}

function count(value: unknown): number {
  return isNumber(value) ? value : 0;
}

export function scanState(scan: ScanRecord, scanning: boolean): ScanState {
  if (scanning) return 'running';
  if (scan.failed === true || !isSummary(scan)) return 'failed';
  if (scan.cancelled === true) return 'stopped';
  return 'done';
}

const HEADINGS: Record<ScanState, Pair> = {
  running: ['Đang kiểm tra…', 'Scanning…'],
  stopped: ['Đã dừng kiểm tra', 'Scan stopped'],
  failed: ['Kiểm tra thất bại', 'Scan failed'],
  done: ['Kết quả kiểm tra', 'Scan result'],
};

export function scanView(
  scan: ScanRecord,
  scanning: boolean,
  language: string,
  formatSize: (bytes: unknown) => string,
): ScanView {
  const state = scanState(scan, scanning);
  const files = groupDigits(count(scan.files), language);
  const size = formatSize(isNumber(scan.bytes) ? scan.bytes : null);
  const total = isNumber(scan.total) && scan.total !== 0 ? scan.total : null;

  let barPercent: number;
  if (total !== null) barPercent = (100 * count(scan.files)) / total;
  else if (scanning) barPercent = 25;
  else if (state === 'failed') barPercent = 0;
  else barPercent = 100;

  let line: Pair;
  if (state === 'running') {
    const current = typeof scan.current === 'string' ? scan.current : '';
    line = [current, current];
  } else if (state === 'failed') {
    line = [
      'Lượt kiểm tra không hoàn tất nên chưa có kết quả. Xem thông báo lỗi.',
      'The scan did not complete, so there is no result. See the error notice.',
    ];
  } else if (scan.verified === true) {
    const passed = count(scan.passed);
    const issues = count(scan.issues);
    line = [
      `Đã đối chiếu SHA-256: ${passed} file khớp, ${issues} vấn đề.`,
      `SHA-256 comparison: ${passed} matched, ${englishCount(issues, 'issue', 'issues')}.`,
    ];
  } else {
    line = [
      'Đã kiểm tra khả năng đọc file. Chưa có manifest chuẩn để xác minh tính toàn vẹn hoặc sửa file.',
      'Readability checked. No reference manifest is available to verify integrity or repair files.',
    ];
  }

  // The launcher's words for a file it found wrong, in the player's language; the path as it is.
  const errorList = Array.isArray(scan.errors) ? scan.errors.map((e) => messageText(String(e), language)) : [];

  return {
    state,
    heading: HEADINGS[state],
    count: [`${files} file · ${size}`, `${englishCount(files, 'file', 'files')} · ${size}`],
    indeterminate: scanning && total === null,
    barPercent,
    line,
    errors: errorList.length > 0 ? errorList.join('\n') : null,
    showCancel: scanning,
  };
}
