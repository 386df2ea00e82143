// Turns a command's error into what the player reads.
import { refusalInVietnamese } from './refusalTexts';

const DISCORD_INVITE = 'discord.gg';
const DISCORD_MAIN = 'discord.com';

export const messageTranslations: ReadonlyArray<readonly [string, string]> = [
  ['Link is not configured. Open Settings → Integrations.', 'Chưa có liên kết. Mở Cài đặt → Tích hợp máy chủ.'],
  ['Feed URL is not configured', 'Chưa cấu hình URL feed.'],
  ['Select a game folder in Settings first', 'Hãy chọn thư mục game trong Cài đặt trước.'],
  ['Game folder does not exist', 'Thư mục game không tồn tại.'],
  ['The Isle executable was not found in the selected folder', 'Không tìm thấy file chạy The Isle trong thư mục đã chọn.'],
  ['Steam is not installed or its install path cannot be found', 'Chưa cài Steam hoặc chưa tìm thấy đường dẫn Steam.'],
  ['Steam is not installed', 'Chưa tìm thấy Steam trên máy.'],
  ['Steam is not locally linked', 'Steam chưa được liên kết cục bộ.'],
  [
    'No local Steam account was found. Sign in with the official Steam client, then refresh.',
    'Chưa tìm thấy tài khoản Steam cục bộ. Đăng nhập trong Steam chính thức rồi bấm Làm mới.',
  ],
  ['Use host:port without a URL or path', 'Dùng địa chỉ dạng host:port, không nhập URL hoặc đường dẫn.'],
  ['Use host:port', 'Nhập địa chỉ dạng host:port.'],
  ['Invalid host or port', 'Tên máy chủ hoặc cổng không hợp lệ.'],
  [
    `Use an HTTPS ${DISCORD_INVITE} or ${DISCORD_MAIN} link`,
    `Dùng liên kết HTTPS của ${DISCORD_INVITE} hoặc ${DISCORD_MAIN}.`,
  ],
  ['Use an HTTPS URL without credentials', 'Dùng URL HTTPS không chứa thông tin đăng nhập.'],
  ['No cleanup backup exists', 'Chưa có bản sao từ thao tác dọn dữ liệu.'],
  ['No graphics backup exists', 'Chưa có bản sao cấu hình đồ họa.'],
  [
    'GameUserSettings.ini not found. Run Evrima once, then try again.',
    'Chưa tìm thấy GameUserSettings.ini. Hãy chạy Evrima một lần rồi thử lại.',
  ],
  ['Close The Isle before changing graphics settings', 'Hãy đóng The Isle trước khi đổi cấu hình đồ họa.'],
  ['Close The Isle first', 'Hãy đóng The Isle trước.'],
  [
    'A preset backup already exists. Restore it before applying again.',
    'Đã có bản sao preset. Hãy khôi phục trước khi áp dụng lại.',
  ],
  ['Original file exists; restore will not overwrite it', 'File gốc đã tồn tại; chức năng khôi phục sẽ không ghi đè.'],
  ['Wait for the game scan to finish', 'Hãy chờ kiểm tra file kết thúc.'],
  ['A scan is already running', 'Đã có một lượt kiểm tra file đang chạy.'],
  [
    'This PC offers no performance power profile; nothing was changed.',
    'Máy này không có cấu hình nguồn Hiệu suất cao; chưa có gì thay đổi.',
  ],
  [
    'No power profile service is running. Install power-profiles-daemon or tuned-ppd.',
    'Chưa có dịch vụ cấu hình nguồn nào đang chạy. Hãy cài power-profiles-daemon hoặc tuned-ppd.',
  ],
  ['The power profile service did not answer in time.', 'Dịch vụ cấu hình nguồn không phản hồi kịp.'],
  [
    'The system refused to switch the power profile: this account is not allowed to change it.',
    'Hệ thống từ chối chuyển cấu hình nguồn: tài khoản này không được phép thay đổi nó.',
  ],
];

const byEnglish = new Map(messageTranslations);

export const VI_LEAD_IN = 'Không thực hiện được. Chi tiết: ';

export function errorText(error: unknown, language: string): string {
  let text = String(error);
  if (text.startsWith('Error: ')) text = text.slice('Error: '.length);
  if (language !== 'vi') return text;
  return byEnglish.get(text) ?? refusalInVietnamese(text) ?? VI_LEAD_IN + text;
}
