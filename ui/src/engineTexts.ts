// The engine's texts in both languages: every refusal, progress line and message the companion
// engine sends (engine/player_texts.h holds its side; a test checks that each of its texts has an
// entry here). English first, Vietnamese second; the engine's own text is one of the two halves,
// and {name} stands for a part that varies. Texts the engine shares with the launcher's own
// commands ("Steam is not installed", "Game folder does not exist", …) are in
// `messageTranslations` (errors.ts).

import type { TextPair } from './translate';

/** The engine's refusal of a sign-in whose page no browser took: the page keeps its address in sight. */
export const BROWSER_NOT_OPENED = 'Could not open a browser ({cause}). Open this address to sign in: {url}';

export const engineTexts: ReadonlyArray<TextPair> = [
  // Refusals.
  ['Invalid request', 'Yêu cầu không hợp lệ.'],
  ['Expired request', 'Yêu cầu đã quá hạn.'],
  ['Engine operation failed: {cause}', 'Dịch vụ game gặp lỗi: {cause}'],
  ['Unknown engine operation', 'Dịch vụ game không có thao tác này.'],
  [
    'Client manifest requires safe relative paths and SHA-256 hashes',
    'Danh sách file client cần đường dẫn tương đối an toàn và mã SHA-256.',
  ],
  ['Client file path leaves the game folder', 'Đường dẫn file client nằm ngoài thư mục game.'],
  ['Client file could not be written', 'Không ghi được file client.'],
  ['Downloaded client file failed verification: {path}', 'File client vừa tải không qua được kiểm tra: {path}'],
  ['Invalid mode', 'Chế độ máy chủ không hợp lệ.'],
  ['Sign in with Steam first', 'Hãy đăng nhập Steam trước.'],
  ['Game client not found', 'Không tìm thấy client game.'],
  [
    'Steam did not start The Isle. Check the Steam window, then try again.',
    'Steam chưa mở được The Isle. Hãy kiểm tra cửa sổ Steam rồi thử lại.',
  ],
  ['Missing test endpoint', 'Thiếu địa chỉ đo tốc độ mạng.'],
  ['Unexpected answer from the service', 'Dịch vụ trả lời không như mong đợi.'],
  ['The service sent an unreadable answer', 'Dịch vụ gửi câu trả lời không đọc được.'],
  ['Steam sign-in is unavailable', 'Hiện chưa thể đăng nhập Steam.'],
  [
    BROWSER_NOT_OPENED,
    'Không mở được trình duyệt ({cause}). Hãy mở địa chỉ này để đăng nhập: {url}',
  ],

  // Progress and the messages of answers and launch records.
  ['Loading the client file list…', 'Đang tải danh sách tệp client…'],
  ['Updating the MOD client ({current}/{total})', 'Đang cập nhật client MOD ({current}/{total})'],
  ['MOD client is ready.', 'Client MOD đã sẵn sàng.'],
  ['Preparing to join the server…', 'Đang chuẩn bị vào máy chủ…'],
  ['Starting the game…', 'Đang khởi động game…'],
  ['Waiting for Steam to start the game…', 'Đang chờ Steam mở game…'],
  ['Connecting to the server…', 'Đang kết nối máy chủ…'],
  ['Loading the map…', 'Đang tải bản đồ…'],
  ['Joined the server.', 'Đã vào máy chủ.'],
  ['Could not join the server. Try joining again.', 'Không vào được máy chủ. Hãy thử vào lại.'],
  ['Left the server.', 'Đã rời máy chủ.'],
  ['Finish the Steam sign-in in your browser.', 'Hoàn tất đăng nhập Steam trong trình duyệt.'],
  ['Signed out of Steam.', 'Đã đăng xuất Steam.'],

  // The service's word for a launch, which the engine passes on as its message.
  ['Joining the {mode} server', 'Đang vào máy chủ {mode}'],
];
