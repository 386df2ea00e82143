import { describe, expect, it } from 'vitest';
import { messageText, messageTranslations } from '../../src/errors';
import { placeholdersOf } from '../../src/translate';

// Why the launcher cannot follow the game's start: each of the launcher's texts reaches the
// player in either language by its own entry (a shorter text's pattern never takes a longer
// one's words in), the paths and the command as they came, and the reason in the same language.
const LEAD = 'The game is running, but the launcher cannot follow its start: ';
const FOLDER = "/home/pat/.local/share/Ổ Games; D/OmbrevaleLauncher/launches";
const VALUES: Record<string, string> = {
  folder: FOLDER,
  path: '/home/pat/.local/share/OmbrevaleLauncher',
  missing: '/home/pat/.local/share/OmbrevaleLauncher',
  command: `sh -c 'mv -T /home/pat/x /home/pat/x.set-aside-1 && install -d -m 700 -o pat /home/pat/x'`,
  options: 'uid=1000,gid=1000,umask=077',
  drive: 'Ổ Games',
  place: '/media/pat/Ổ Games',
  code: '5',
};
const fill = (half: string, values: Record<string, string>) =>
  half.replace(/\{(\w+)\}/g, (_whole, name: string) => values[name] ?? `{${name}}`);

const entries: Array<[string, string]> = messageTranslations
  .filter(([english]) => english.startsWith(LEAD))
  .map(([english, vietnamese]) => [english, vietnamese]);

describe("the launch records' texts", () => {
  it('are there, each with its command on a line of its own where it tells one', () => {
    expect(entries.length).toBeGreaterThanOrEqual(18);
    for (const [english, vietnamese] of entries) {
      const told = placeholdersOf(english).includes('command');
      for (const half of [english, vietnamese]) expect(half.includes('\n    {command}\n'), half).toBe(told);
    }
  });

  it.each(entries)('"%s" shows in either language by its own entry', (english, vietnamese) => {
    const values = { ...VALUES, reason: 'its drive is full; free some space on it' };
    const shown = { ...values, reason: 'ổ đĩa của nó đã đầy; hãy giải phóng bớt dung lượng' };
    expect(messageText(fill(english, values), 'vi')).toBe(fill(vietnamese, shown));
    expect(messageText(fill(english, values), 'en')).toBe(fill(english, values));
    expect(messageText(fill(vietnamese, shown), 'en')).toBe(fill(english, values));
  });

  it.each([
    ['it is read-only; make it writable', 'nơi đó chỉ đọc; hãy cho phép ghi'],
    ['its drive is full; free some space on it', 'ổ đĩa của nó đã đầy; hãy giải phóng bớt dung lượng'],
    ['the system refused it (error 5)', 'hệ thống từ chối (mã lỗi 5)'],
  ])('give the reason "%s" in the same language', (reason, vi) => {
    const english = `${LEAD}the folder ${FOLDER} cannot be made or used: ${reason}.`;
    expect(messageText(english, 'vi')).toBe(
      `Game đang chạy, nhưng launcher không theo dõi được quá trình khởi động của game: không tạo hoặc dùng được thư mục ${FOLDER}: ${vi}.`,
    );
  });
});
