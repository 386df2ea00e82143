// Turns the host's texts (a command's error, the engine's progress and messages) into what the
// player reads: one language on screen, whichever language the text came in.

import { engineTexts } from './engineTexts';
import { isVietnamese, TextTable, type TextPair } from './translate';

const DISCORD_INVITE = 'discord.gg';
const DISCORD_MAIN = 'discord.com';

export const VI_LEAD_IN = 'Không thực hiện được. Chi tiết: ';

let known: TextTable | undefined;
// Built on first use: the launcher's table stands at the end of this file.
const table = (): TextTable => (known ??= new TextTable([messageTranslations, engineTexts]));

/** A text the page knows, in the player's language; any other text as it came. */
export function messageText(text: string, language: string): string {
  return table().lookup(text, language) ?? text;
}

/** A command's error as the host wrote it: an error object's "Error: " lead dropped. */
export function hostErrorText(error: unknown): string {
  const text = String(error);
  return text.startsWith('Error: ') ? text.slice('Error: '.length) : text;
}

export function errorText(error: unknown, language: string): string {
  const text = hostErrorText(error);
  const translated = table().lookup(text, language);
  if (translated !== undefined) return translated;
  // A text the page does not know is shown as it came; a Vietnamese player is told it is a
  // failure before words in another language, never before Vietnamese ones.
  return language === 'vi' && !isVietnamese(text) ? VI_LEAD_IN + text : text;
}

// The launcher's own texts, English first: its English refusals with the Vietnamese the page
// shows for them, and its Vietnamese texts with their English.
export const messageTranslations: ReadonlyArray<TextPair> = [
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
  ['Choose the actual game folder, not a drive root', 'Hãy chọn đúng thư mục game, không chọn thư mục gốc của ổ đĩa.'],
  ['Protected folder cannot be a game directory', 'Không thể dùng thư mục được hệ thống bảo vệ làm thư mục game.'],
  ['Original parent folder no longer exists', 'Thư mục chứa file gốc không còn nữa.'],
  ['Launcher operation failed', 'Launcher không thực hiện được thao tác này.'],
  ['Timed out waiting for the game service.', 'Quá thời gian chờ dịch vụ game.'],
  ['The game service closed. Try again.', 'Dịch vụ game đã đóng. Hãy thử lại.'],
  ["The engine's answer is too large", 'Câu trả lời của dịch vụ game quá lớn.'],
  ['Not enough free space in {path} to start the game service.', 'Không đủ dung lượng trống trong {path} để khởi động dịch vụ game.'],
  ['Client is running', 'Client đã mở'],
  ['Updating the MOD client…', 'Đang cập nhật client MOD…'],
  ['Downloading the new launcher…', 'Đang tải bản launcher mới…'],
  ['The update checksum does not match.', 'Checksum cập nhật không khớp.'],
  ['Download URL unavailable', 'Chưa có địa chỉ tải launcher.'],
  ['Insecure download URL', 'Địa chỉ tải launcher không an toàn.'],
  ['No application is registered to open {scheme}: addresses', 'Chưa có ứng dụng nào được đăng ký để mở địa chỉ {scheme}:'],
  ['The desktop could not open the link', 'Máy không mở được liên kết.'],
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
  // Refusals of what is not the player's own name the folder or file; its path stays as it came.
  ['Other accounts can write {path}; nothing was changed', 'Tài khoản khác trên máy có thể ghi vào {path}; không có gì bị thay đổi.'],
  ['{path} is not a plain file of your own; nothing was changed', '{path} không phải là file thường của riêng bạn; không có gì bị thay đổi.'],
  ['{path} is not a plain folder of your own; nothing was changed', '{path} không phải là thư mục thường của riêng bạn; không có gì bị thay đổi.'],
];
