import { nonEmptyText, type Pair } from './numbers';

import { checkedStatus } from '../serverStatus';
import { LAUNCHER_VERSION } from '../version';

export { LAUNCHER_VERSION };

export interface FaqEntry {
  question: Pair;
  answer: Pair;
}

export const faqEntries: readonly FaqEntry[] = [
  {
    question: ['Không vào được game hoặc bị timeout?', 'Can’t connect or seeing a timeout?'],
    answer: [
      'Đăng nhập Steam và kiểm tra server đang Online. Đóng client The Isle đang mở rồi bấm Chơi Game. Với server MOD, launcher kiểm tra và cập nhật client trước khi kết nối. Bấm Vào game khi video chờ báo màn chọn loài và HUD đã sẵn sàng.',
      'Sign into Steam and check that the server is Online. Close an existing The Isle client and press Play Game. For MOD servers, the launcher verifies and updates the client before connecting. Press Enter Game when the species screen and HUD are ready.',
    ],
  },
  {
    question: ['Cách cập nhật launcher và client MOD?', 'How do launcher and MOD updates work?'],
    answer: [
      'Launcher tự kiểm tra phiên bản và cập nhật khi client game đã đóng. Client MOD được kiểm tra lại trước mỗi lần chơi. Bạn cũng có thể mở Quản lý game → Kiểm tra phiên bản launcher hoặc Cập nhật client MOD. Cài đặt và dữ liệu tài khoản được lưu riêng khi thay bản launcher.',
      'The launcher checks for updates automatically while the game client is closed. MOD content is verified before every launch. You can also use Manage game → Check launcher version or Update MOD client. Launcher settings and account data are stored separately from the executable.',
    ],
  },
  {
    question: ['Game bị giật hoặc tụt FPS?', 'Stuttering or low FPS?'],
    answer: [
      'Mở Quản lý game → Tăng hiệu suất để áp dụng cấu hình đồ họa có sao lưu. Đóng game trước khi đổi cấu hình. Tối ưu máy chuyển cấu hình nguồn của hệ thống sang Hiệu suất cao; dùng Khôi phục cấu hình nguồn để trở về. Giảm hiệu ứng launcher giúp giảm tải giao diện.',
      'Open Manage game → Performance preset to apply backed-up graphics settings. Close the game before changing its settings. Optimize PC switches the system’s power profile to performance. Restore power profile returns to the previous profile. Reduced launcher effects lower interface load.',
    ],
  },
  {
    question: ['Đăng nhập Steam và liên hệ hỗ trợ thế nào?', 'How do I sign in and contact support?'],
    answer: [
      'Bấm Đăng nhập Steam ở góc trên bên phải và hoàn tất xác thực trên trang Steam. Khi trở lại launcher, tên tài khoản đã xác thực sẽ hiện. Nếu cần hỗ trợ, dùng Xuất file Log trong Thông tin hệ thống rồi gửi vào Discord của Ombrevale.',
      'Press Sign in with Steam at the top right and finish authentication on the Steam website. Your authenticated account name appears when you return. For support, export logs under System information and send them to the Ombrevale Discord.',
    ],
  },
];

/** Pressing an entry opens it, or closes it when it is the open one. */
export function toggleFaq(open: number | null, index: number): number | null {
  return open === index ? null : index;
}

export interface ServiceRow {
  label: Pair;
  key: 'vanilla' | 'modded' | 'launcher' | 'website' | 'api';
}

export const serviceRows: readonly ServiceRow[] = [
  { label: ['Server Vanilla', 'Server Vanilla'], key: 'vanilla' },
  { label: ['Server Modded', 'Server Modded'], key: 'modded' },
  { label: ['Hệ thống Launcher', 'Launcher runtime'], key: 'launcher' },
  { label: ['Website', 'Website'], key: 'website' },
  { label: ['API', 'API'], key: 'api' },
];

export type Tone = 'green' | 'red' | 'muted';

export interface ServiceLook {
  green: boolean;
  tone: Tone;
  text: Pair;
}

/**
 * One service's row: "Checking" until the host has answered a check; after one, anything but
 * reachable (a missing or malformed entry, a server the check could not tell about) is offline.
 */
export function serviceLook(servers: unknown, key: string): ServiceLook {
  const status = checkedStatus(servers, key);
  if (status === 'reachable') return { green: true, tone: 'green', text: ['Hoạt động', 'Online'] };
  if (status === 'unchecked') return { green: false, tone: 'muted', text: ['Đang kiểm tra', 'Checking'] };
  return { green: false, tone: 'red', text: ['Mất kết nối', 'Offline'] };
}

export interface SystemFacts {
  os?: unknown;
  cpuName?: unknown;
  gpu?: unknown;
  ramTotal?: unknown;
}

function gpuName(sys: SystemFacts | null | undefined): unknown {
  const gpu = sys?.gpu;
  if (!gpu || typeof gpu !== 'object') return undefined;
  return (gpu as Record<string, unknown>).name;
}

/** The GPU names for the details list: a list joined, one text as it is, else "—". */
export function gpuDetail(sys: SystemFacts | null | undefined): string {
  const name = gpuName(sys);
  const text = Array.isArray(name)
    ? name.filter((n) => typeof n === 'string').join(', ')
    : typeof name === 'string'
      ? name
      : '';
  return text === '' ? '—' : text;
}

export function textOrDash(value: unknown): string {
  return nonEmptyText(value) ? value : '—';
}

/** The five-line summary the player pastes into a support request; always English. */
export function systemSummary(
  sys: SystemFacts | null | undefined,
  formatSize: (bytes: unknown) => string,
): string {
  const orUnavailable = (value: unknown) => (nonEmptyText(value) ? value : 'Unavailable');
  const name = gpuName(sys);
  return [
    `Ombrevale Launcher ${LAUNCHER_VERSION}`,
    `OS: ${orUnavailable(sys?.os)}`,
    `CPU: ${orUnavailable(sys?.cpuName)}`,
    `GPU: ${JSON.stringify(name === undefined ? null : name)}`,
    `RAM: ${formatSize(sys?.ramTotal ?? null)}`,
  ].join('\n');
}
