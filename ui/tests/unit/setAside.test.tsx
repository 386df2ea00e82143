// What of the player's data the launcher set aside: the host hands each note in every
// system_info answer until the page says the player has seen it (closed its dialog), and the page
// tells the player in their own language, in one dialog, which of their things it was, what they
// have now, where it lay, where it lies now and why.
import { render, type VNode } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { callHost } from '../../src/host';
import { removeFakeHost } from '../fake-host.js';
import { flush, hostSettings, setup, typicalCommands } from './harness';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  removeFakeHost(window);
});

const FOLDER = '/home/pat/.local/share/OmbrevaleNative';

// Each reason as the launcher sends it, and as a Vietnamese player reads it.
const REASONS: Array<[english: string, vietnamese: string]> = [
  ['Another account owns it.', 'Nó thuộc về tài khoản khác.'],
  ['Other accounts can change it.', 'Tài khoản khác có thể sửa nó.'],
  ['Root owns it and you cannot read it.', 'Nó thuộc về root và bạn không đọc được.'],
  ['Root owns it and you cannot write into it.', 'Nó thuộc về root và bạn không ghi vào được.'],
  ['It has more than one link: another name points at the same file.', 'Nó có nhiều liên kết: một tên khác cũng trỏ tới file này.'],
  ['It is a link.', 'Nó là một liên kết.'],
  ['It is not a regular file.', 'Nó không phải file thường.'],
  ['It is not a folder.', 'Nó không phải thư mục.'],
  ['This launcher did not make it.', 'Launcher này không tạo ra nó.'],
];

// Which of the player's things it was and what they have now, as the launcher sends them, and as
// a Vietnamese player reads them.
const THINGS: Array<[what: [string, string], now: [string, string]]> = [
  [
    ['Your settings', 'Cài đặt của bạn'],
    ['You now have the settings of the backup copy.', 'Giờ bạn dùng cài đặt từ bản sao lưu.'],
  ],
  [
    ['Your settings', 'Cài đặt của bạn'],
    ['You now have the default settings: set yours again in Settings.', 'Giờ bạn dùng cài đặt mặc định: hãy chọn lại trong Cài đặt.'],
  ],
  [
    ['Your settings', 'Cài đặt của bạn'],
    ['You keep the settings shown in Settings.', 'Bạn giữ các cài đặt đang hiện trong Cài đặt.'],
  ],
  [
    ["Your settings' backup copy", 'Bản sao lưu cài đặt'],
    ['A new one is made when you change a setting.', 'Bản mới sẽ được tạo khi bạn đổi cài đặt.'],
  ],
  [
    ["The launcher's log", 'Nhật ký launcher'],
    ['A new log was started.', 'Đã bắt đầu nhật ký mới.'],
  ],
  [
    ["The log's earlier part", 'Phần cũ của nhật ký'],
    ['The log goes on.', 'Nhật ký vẫn ghi tiếp.'],
  ],
  [
    ['Your play sessions', 'Các phiên chơi của bạn'],
    ['Play time is counted afresh from now on.', 'Thời gian chơi được tính lại từ bây giờ.'],
  ],
  [
    ['Your launch history', 'Lịch sử mở game'],
    ['It starts again with your next launch.', 'Lịch sử bắt đầu lại từ lần mở game tới.'],
  ],
  [
    ['The list of your last cleanup', 'Danh sách của lần dọn gần nhất'],
    ['Restore has nothing to put back; the files stay in recovery.', 'Khôi phục không còn gì để trả về; file vẫn ở vùng khôi phục.'],
  ],
  [
    ['The recovery folder', 'Vùng khôi phục'],
    ['Restore cannot put it back.', 'Khôi phục không trả lại được.'],
  ],
  [
    ['A file in recovery', 'Một file trong vùng khôi phục'],
    ['Restore cannot put it back.', 'Khôi phục không trả lại được.'],
  ],
  [
    ["The game service's folder, with your Steam sign-in", 'Thư mục dịch vụ game, chứa đăng nhập Steam'],
    ['If you are signed out of Steam, sign in again.', 'Nếu bạn bị đăng xuất Steam, hãy đăng nhập lại.'],
  ],
  [
    ['Your Steam sign-in', 'Đăng nhập Steam của bạn'],
    ['You are signed out of Steam: sign in again.', 'Bạn đã bị đăng xuất Steam: hãy đăng nhập lại.'],
  ],
];

const note = (name: string, why: string, id = 1, thing = THINGS[0]) => ({
  id,
  path: `${FOLDER}/${name}`,
  aside: `${FOLDER}/${name}.set-aside-1700000000`,
  why,
  what: thing[0][0],
  now: thing[1][0],
});

/**
 * A host that keeps its notes as the launcher does: each is in every system_info answer until the
 * page says it showed it (setAsideShown), and `later` joins them at the `at`-th answer.
 */
function hostKeeping(notes: Array<ReturnType<typeof note>>, language = 'en', later: { at: number; notes: Array<ReturnType<typeof note>> } = { at: 0, notes: [] }) {
  let kept = [...notes];
  let answers = 0;
  const info = typicalCommands().system_info as Record<string, unknown>;
  return setup({
    ...typicalCommands(),
    get_settings: hostSettings({ language }),
    system_info: (args: { setAsideShown?: number }) => {
      if (typeof args.setAsideShown === 'number') kept = kept.filter((n) => n.id > args.setAsideShown!);
      if (++answers === later.at) kept = kept.concat(later.notes);
      return kept.length > 0 ? { ...info, setAside: kept } : info;
    },
  });
}

function bodyText(body: unknown): string {
  const box = document.createElement('div');
  render(body as VNode, box);
  return box.textContent ?? '';
}

describe('the player is told what of their data was set aside', () => {
  for (const [language, title] of [
    ['en', 'Some of your data was moved aside'],
    ['vi', 'Một số dữ liệu của bạn đã được chuyển chỗ'],
  ] as const) {
    it(`names each entry, what it was, what the player has now, where it lies now and why, in ${language === 'en' ? 'English' : 'Vietnamese'}, once`, async () => {
      const notes = [
        ...REASONS.map(([english], k) => note(`entry-${k}.json`, english, k + 1, THINGS[k % THINGS.length])),
        ...THINGS.map((thing, k) => note(`thing-${k}`, REASONS[0][0], REASONS.length + k + 1, thing)),
      ];
      const { fake, store } = hostKeeping(notes, language);
      store.start();
      await flush();
      const shown = store.state.dialogData;
      expect(shown?.title).toBe(title);
      const text = bodyText(shown?.body);
      const vi = language === 'vi';
      REASONS.forEach(([english, vietnamese], k) => {
        expect(text).toContain(`${notes[k].path} → ${notes[k].aside}. ${vi ? vietnamese : english}`);
      });
      THINGS.forEach(([what, now]) => {
        expect(text).toContain(`${vi ? what[1] : what[0]}. ${vi ? now[1] : now[0]}`);
      });
      // Nothing is deleted, and the player is told so.
      expect(text).toContain(vi ? 'Không có gì bị xoá' : 'Nothing was deleted');
      // In the player's language only.
      if (vi) {
        REASONS.forEach(([english]) => expect(text).not.toContain(english));
        THINGS.forEach(([what, now]) => {
          expect(text).not.toContain(what[0]);
          expect(text).not.toContain(now[0]);
        });
      }
      // Shown is not yet seen: the host keeps them until the player closes the dialog, then is
      // told, up to the last note shown, and tells them no more.
      const told = () => fake.calls.filter((c) => c.cmd === 'system_info').map((c) => c.args);
      await store.refresh();
      expect(told().some((args) => args?.setAsideShown !== undefined)).toBe(false);
      expect(store.state.dialogData).toBe(shown);
      store.closeDialog(shown!);
      await flush();
      expect(told()).toContainEqual({ setAsideShown: notes.length });
      await store.refresh();
      expect(store.state.dialogData).toBeNull();
      store.stop();
    });
  }

  it('a page that ends before the player closes the dialog loses nothing: every page loaded again shows the same notes, until the player closes it', async () => {
    const notes = [note('settings.json', REASONS[0][0], 1, THINGS[0]), note('engine', REASONS[7][0], 2, THINGS[11])];
    let kept = [...notes];
    const info = typicalCommands().system_info as Record<string, unknown>;
    const commands = {
      ...typicalCommands(),
      system_info: (args: { setAsideShown?: number }) => {
        if (typeof args.setAsideShown === 'number') kept = kept.filter((n) => n.id > args.setAsideShown!);
        return kept.length > 0 ? { ...info, setAside: kept } : info;
      },
    };
    const shows = (store: ReturnType<typeof setup>['store']) => {
      const text = bodyText(store.state.dialogData?.body);
      return notes.every((n) => text.includes(`${n.path} → ${n.aside}`));
    };
    // Answered, but the page's web process ended before the answer arrived.
    const lost = setup(commands);
    expect(await callHost('system_info')).toHaveProperty('setAside', notes);
    expect(lost.fake.count('system_info')).toBe(1);
    removeFakeHost(window);
    // Shown, then the web process ended before it drew the dialog, or while the player read it,
    // or with another dialog put in front of it: the host was never told.
    for (const end of ['shown', 'read', 'behind another']) {
      const { fake, store } = setup(commands);
      store.start();
      await flush();
      expect(shows(store), end).toBe(true);
      if (end !== 'shown') await store.refresh();
      if (end === 'behind another') store.cleanup('launcher');
      expect(fake.calls.some((c) => c.args?.setAsideShown !== undefined), end).toBe(false);
      store.stop();
      removeFakeHost(window);
    }
    expect(kept).toEqual(notes);
    // The page loaded again shows them; the player closes the dialog; the host lets them go.
    const { fake, store } = setup(commands);
    store.start();
    await flush();
    expect(shows(store)).toBe(true);
    store.closeDialog(store.state.dialogData!);
    await flush();
    expect(fake.calls.filter((c) => c.cmd === 'system_info').map((c) => c.args)).toContainEqual({ setAsideShown: 2 });
    expect(kept).toEqual([]);
    store.stop();
    removeFakeHost(window);
    // A page loaded after that shows nothing.
    const after = setup(commands);
    after.store.start();
    await flush();
    expect(after.store.state.dialogData).toBeNull();
    after.store.stop();
  });

  it('a dialog put in front of the notes before the player closed them gives way to them again, and a failed telling is told again', async () => {
    const notes = [note('sessions.json', REASONS[5][0], 1, THINGS[6])];
    let kept = [...notes];
    let refuse = 1;
    const info = typicalCommands().system_info as Record<string, unknown>;
    const { fake, store } = setup({
      ...typicalCommands(),
      system_info: (args: { setAsideShown?: number }) => {
        if (typeof args.setAsideShown === 'number') {
          // The first telling fails (a lock another launcher held past the wait, say).
          if (refuse-- > 0) throw 'Resource temporarily unavailable (os error 11)';
          kept = kept.filter((n) => n.id > args.setAsideShown!);
        }
        return kept.length > 0 ? { ...info, setAside: kept } : info;
      },
    });
    store.start();
    await flush();
    const told = store.state.dialogData;
    expect(told?.title).toBe('Some of your data was moved aside');
    // A confirmation opened over it (an action the player started before it showed).
    store.cleanup('launcher');
    const cleanup = store.state.dialogData;
    expect(cleanup?.title).toBe('Confirm cleanup');
    store.closeDialog(cleanup!);
    expect(fake.calls.some((c) => c.args?.setAsideShown !== undefined)).toBe(false);
    // The notes show again, and only closing them tells the host.
    expect(store.state.dialogData?.title).toBe('Some of your data was moved aside');
    expect(bodyText(store.state.dialogData?.body)).toContain(`${notes[0].path} → ${notes[0].aside}`);
    store.closeDialog(store.state.dialogData!);
    await flush();
    const tellings = () => fake.calls.filter((c) => c.args?.setAsideShown !== undefined).length;
    expect(tellings()).toBe(1);
    expect(kept).toEqual(notes);
    // The next answer still hands the closed note on: the page tells the host again, and shows
    // nothing again.
    await store.refresh();
    await flush();
    expect(tellings()).toBe(2);
    expect(kept).toEqual([]);
    expect(store.state.dialogData).toBeNull();
    await store.refresh();
    expect(tellings()).toBe(2);
    store.stop();
  });

  it('told later in the run, by whatever part asked, waits for a dialog in front of it, and each note shows once', async () => {
    const later = note('launcher.log', REASONS[4][0], 2, THINGS[4]);
    const { fake, store } = hostKeeping([], 'en', { at: 2, notes: [later] });
    store.start();
    await flush();
    expect(store.state.dialogData).toBeNull();
    store.cleanup('launcher');
    const cleanup = store.state.dialogData;
    // The meters ask through the page's host as every part does, twice before the dialog closes:
    // the note waits once.
    await store.pageHost.call('system_info');
    await store.pageHost.call('system_info');
    expect(store.state.dialogData).toBe(cleanup);
    expect(fake.calls.some((c) => c.args?.setAsideShown !== undefined)).toBe(false);
    store.closeDialog(cleanup!);
    const shown = store.state.dialogData;
    expect(shown?.title).toBe('Some of your data was moved aside');
    const text = bodyText(shown?.body);
    expect(text).toContain(`${later.path} → ${later.aside}. ${REASONS[4][0]}`);
    expect(text.split(' → ').length).toBe(2);
    await store.pageHost.call('system_info');
    expect(store.state.dialogData).toBe(shown);
    store.closeDialog(shown!);
    await flush();
    expect(fake.calls.filter((c) => c.cmd === 'system_info').at(-1)?.args).toEqual({ setAsideShown: 2 });
    store.stop();
  });
});
