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
  for (const [language, title] of [
    ['en', 'Some of your data was moved aside'],
    ['vi', 'Một số dữ liệu của bạn đã được chuyển chỗ'],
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
        expect(text).toContain(`${notes[k].path} → ${notes[k].aside}. ${language === 'en' ? english : vietnamese}`);
      });
      // Nothing is deleted, and the player is told so.
      expect(text).toContain(language === 'en' ? 'Nothing was deleted' : 'Không có gì bị xoá');
      // In the player's language only.
      if (language === 'vi') REASONS.forEach(([english]) => expect(text).not.toContain(english));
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
    expect(bodyText(store.state.dialogData?.body)).toContain(`${later[0].path} → ${later[0].aside}. ${REASONS[4][0]}`);
    store.stop();
  });
});
