// What of the player's data the launcher set aside: the host hands each note once, in a
// system_info answer, and the page tells the player in their own language, in one dialog, where
// it lay, where it lies now and why.
import { render, type VNode } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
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
  ['Another account on this computer owns it.', 'Nó thuộc về một tài khoản khác trên máy này.'],
  [
    'Other accounts on this computer can change it (an earlier version may have left it open to them).',
    'Tài khoản khác trên máy này có thể sửa nó (có thể một phiên bản launcher trước đã để ngỏ cho họ).',
  ],
  [
    'Root owns it and you cannot read it (a restore as root or a run with sudo may have left it so).',
    'Nó thuộc về root và bạn không đọc được nó (có thể do một lần khôi phục bằng quyền root hoặc chạy bằng sudo).',
  ],
  [
    'Root owns this folder and you cannot write into it (a restore as root or a run with sudo may have left it so).',
    'Thư mục này thuộc về root và bạn không ghi vào được (có thể do một lần khôi phục bằng quyền root hoặc chạy bằng sudo).',
  ],
  [
    'It has more than one link: another name on this computer points at the same file.',
    'Nó có nhiều hơn một liên kết: một tên khác trên máy này cũng trỏ tới chính file đó.',
  ],
  ['It is a link.', 'Nó là một liên kết.'],
  ['It is not a regular file.', 'Nó không phải là file thường.'],
  ['It is not a folder.', 'Nó không phải là thư mục.'],
  ['This launcher did not make it.', 'Launcher này không tạo ra nó.'],
];

const note = (name: string, why: string) => ({ path: `${FOLDER}/${name}`, aside: `${FOLDER}/${name}.set-aside-1700000000`, why });

// A host whose first system_info answer carries `notes`, and every later one none.
function hostTelling(notes: unknown[], language: string) {
  let told = false;
  const info = typicalCommands().system_info as Record<string, unknown>;
  return setup({
    ...typicalCommands(),
    get_settings: hostSettings({ language }),
    system_info: () => {
      const answer = told ? info : { ...info, setAside: notes };
      told = true;
      return answer;
    },
  });
}

function bodyText(body: unknown): string {
  const box = document.createElement('div');
  render(body as VNode, box);
  return box.textContent ?? '';
}

describe('the player is told what of their data was set aside', () => {
  for (const [language, title, line] of [
    ['en', 'Some of your data was moved aside', (n: ReturnType<typeof note>, why: string) => `${n.path} was moved aside to ${n.aside}. ${why}`],
    ['vi', 'Một số dữ liệu của bạn đã được chuyển sang chỗ khác', (n: ReturnType<typeof note>, why: string) => `${n.path} đã được chuyển sang ${n.aside}. ${why}`],
  ] as const) {
    it(`names each entry, where it lies now and why, in ${language === 'en' ? 'English' : 'Vietnamese'}, once`, async () => {
      const notes = REASONS.map(([english], k) => note(`entry-${k}.json`, english));
      const { fake, store } = hostTelling(notes, language);
      store.start();
      await flush();
      const shown = store.state.dialogData;
      expect(shown?.title).toBe(title);
      const text = bodyText(shown?.body);
      REASONS.forEach(([english, vietnamese], k) => {
        expect(text).toContain(line(notes[k], language === 'en' ? english : vietnamese));
      });
      // Nothing is deleted, and the player is told so.
      expect(text).toContain(language === 'en' ? 'Nothing was deleted' : 'Không có gì bị xoá');
      store.closeDialog();
      await store.refresh();
      expect(fake.count('system_info')).toBe(2);
      expect(store.state.dialogData).toBeNull();
      store.stop();
    });
  }

  it('told later in the run, by whatever part asked, waits for a dialog in front of it', async () => {
    const info = typicalCommands().system_info as Record<string, unknown>;
    let calls = 0;
    const later = [note('launcher.log', REASONS[4][0])];
    const { store } = setup({ ...typicalCommands(), system_info: () => (++calls === 2 ? { ...info, setAside: later } : info) });
    store.start();
    await flush();
    expect(store.state.dialogData).toBeNull();
    store.cleanup('launcher');
    const cleanup = store.state.dialogData;
    // The meters ask through the page's host as every part does.
    await store.pageHost.call('system_info');
    expect(store.state.dialogData).toBe(cleanup);
    store.closeDialog(cleanup!);
    expect(store.state.dialogData?.title).toBe('Some of your data was moved aside');
    expect(bodyText(store.state.dialogData?.body)).toContain(`${later[0].path} was moved aside to ${later[0].aside}. ${REASONS[4][0]}`);
    store.stop();
  });
});
