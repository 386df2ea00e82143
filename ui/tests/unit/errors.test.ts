import { describe, expect, it } from 'vitest';
import { engineTexts } from '../../src/engineTexts';
import { errorText, messageText, messageTranslations, VI_LEAD_IN } from '../../src/errors';

describe('errorText', () => {
  it('holds the known host texts, the community-chat link in its exact wording', () => {
    const discord = messageTranslations.find(([en]) => en.startsWith('Use an HTTPS discord'));
    expect(discord?.[0]).toBe('Use an HTTPS discord.gg or discord.com link');
    expect(discord?.[0]).toHaveLength(43);
    expect(messageTranslations.find(([en]) => en === 'A scan is already running')?.[1]).toBe('Đã có một lượt kiểm tra file đang chạy.');
  });

  // Each text shows in the player's language whichever language it came in.
  it.each([...messageTranslations, ...engineTexts].map(([en, vi, sent]) => [en, vi, sent]))('translates "%s" both ways', (en, vi, sent) => {
    expect(errorText(en, 'vi')).toBe(vi);
    expect(errorText(en, 'en')).toBe(en);
    expect(errorText(vi, 'en')).toBe(en);
    expect(errorText(vi, 'vi')).toBe(vi);
    // An error object's text form starts with "Error: ", which is dropped in both languages.
    expect(errorText(new Error(en), 'vi')).toBe(vi);
    expect(errorText(new Error(vi), 'en')).toBe(en);
    // The host's own wording of an entry that has one reads in the player's language too.
    if (sent) {
      expect(errorText(sent, 'en')).toBe(en);
      expect(errorText(sent, 'vi')).toBe(vi);
    }
  });

  // A service out of reach, as each road to it words its failure.
  const LATEST = 'http://127.0.0.1:9/v1/launcher/latest';
  it.each([
    [`error sending request for url (${LATEST})`, `Could not reach the service (${LATEST}).`, `Không kết nối được tới dịch vụ (${LATEST}).`],
    [
      'HTTP status server error (503 Service Unavailable) for url (https://x.example/v1/news)',
      'HTTP status server error (503 Service Unavailable) for url (https://x.example/v1/news)',
      'Dịch vụ gặp lỗi khi trả lời (503 Service Unavailable, https://x.example/v1/news).',
    ],
    [
      `Engine operation failed: error sending request for url (${LATEST})`,
      `Engine operation failed: Could not reach the service (${LATEST}).`,
      `Dịch vụ game gặp lỗi: Không kết nối được tới dịch vụ (${LATEST}).`,
    ],
    ['error decoding response body', 'The answer from the service broke off.', 'Câu trả lời của dịch vụ bị ngắt giữa chừng.'],
  ])('shows "%s" in the player\'s language', (sent, en, vi) => {
    expect(errorText(sent, 'en')).toBe(en);
    expect(errorText(sent, 'vi')).toBe(vi);
  });

  it.each([
    ['an unknown English text in Vietnamese', 'Disk full (os error 28)', 'vi', VI_LEAD_IN + 'Disk full (os error 28)'],
    ['an unknown Vietnamese text in Vietnamese, without a lead-in', 'Máy chủ đang bảo trì.', 'vi', 'Máy chủ đang bảo trì.'],
    ['an unknown Vietnamese text in English, as it came', 'Máy chủ đang bảo trì.', 'en', 'Máy chủ đang bảo trì.'],
    ['a near miss with an extra full stop', 'A scan is already running.', 'vi', VI_LEAD_IN + 'A scan is already running.'],
    ['only one leading "Error: " removed', 'Error: Error: x', 'en', 'Error: x'],
    ['other languages as English', 'Đã có một lượt kiểm tra file đang chạy.', 'de', 'A scan is already running'],
    ['a non-text error', 42, 'vi', VI_LEAD_IN + '42'],
    [
      'a text with varying parts, a known cause translated and the address kept',
      'Could not open a browser (No application is registered to open http: addresses). Open this address to sign in: http://127.0.0.1:9/signin/a(1)',
      'vi',
      'Không mở được trình duyệt (Chưa có ứng dụng nào được đăng ký để mở địa chỉ http:). Hãy mở địa chỉ này để đăng nhập: http://127.0.0.1:9/signin/a(1)',
    ],
    [
      'a cause the page does not know, kept with its parentheses',
      'Could not open a browser (No such file or directory (os error 2)). Open this address to sign in: https://x.example/s',
      'vi',
      'Không mở được trình duyệt (No such file or directory (os error 2)). Hãy mở địa chỉ này để đăng nhập: https://x.example/s',
    ],
    ['a count inside a progress line', 'Đang cập nhật client MOD (3/12)', 'en', 'Updating the MOD client (3/12)'],
    // An engine that could not start: the folder kept, the launcher's reason translated, the
    // system's kept.
    [
      'an engine on a noexec drive',
      'The game service could not start from /d/runtime/0123456789abcdef: its drive is noexec; remount it or set OMBREVALE_DATA_DIR',
      'vi',
      'Không khởi động được dịch vụ game từ /d/runtime/0123456789abcdef: ổ đĩa bị gắn noexec; hãy gắn lại hoặc đặt OMBREVALE_DATA_DIR',
    ],
    [
      'an engine that failed otherwise',
      'The game service could not start from /d/bridge-7: Device or resource busy (os error 16)',
      'vi',
      'Không khởi động được dịch vụ game từ /d/bridge-7: Device or resource busy (os error 16)',
    ],
    // The power profile's refusals: the launcher's words translated, the service's reason kept.
    ['a refused switch with its reason', 'The system refused to switch the power profile: Unauthorized', 'vi', 'Hệ thống từ chối chuyển cấu hình nguồn: Unauthorized'],
    ['a refused switch without one', 'The system refused to switch the power profile: no reason given', 'vi', 'Hệ thống từ chối chuyển cấu hình nguồn: không rõ lý do'],
    ['an unreadable service', 'The power profile service could not be read: Timeout was reached', 'vi', 'Không đọc được dịch vụ cấu hình nguồn: Timeout was reached'],
    ['a restore before any switch', 'Chưa có cấu hình nguồn để khôi phục.', 'en', 'There is no saved power profile to restore yet.'],
    ['an unread active profile', 'Không đọc được cấu hình nguồn hiện tại.', 'en', 'The current power profile could not be read.'],
  ])('handles %s', (_name, error, language, expected) => {
    expect(errorText(error, language as string)).toBe(expected);
  });
});

describe('messageText', () => {
  it.each([
    ['a launch phase', 'Đang kết nối máy chủ…', 'en', 'Connecting to the server…'],
    ['the service word for a launch', 'Đang vào máy chủ vanilla', 'en', 'Joining the vanilla server'],
    ['the client-status message', 'Client đã mở', 'en', 'Client is running'],
    ['an unknown English text in Vietnamese, without a lead-in', 'Server says hello', 'vi', 'Server says hello'],
    ['an empty text', '', 'en', ''],
  ])('shows %s', (_name, text, language, expected) => {
    expect(messageText(text, language)).toBe(expected);
  });
});
