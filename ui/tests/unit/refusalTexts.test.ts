import { describe, expect, it } from 'vitest';
import { errorText, VI_LEAD_IN } from '../../src/errors';

// A library on a drive whose name holds spaces, Vietnamese and a semicolon: the path comes
// through as it is.
const LIBRARY = '/media/rex/Ổ Games; D/SteamLibrary/steamapps';
const PREFIX = `${LIBRARY}/compatdata/376210`;
const INI = `${PREFIX}/pfx/drive_c/users/steamuser/AppData/Local/TheIsle/Saved/Config/WindowsClient/GameUserSettings.ini`;

describe('refusals of what is not the player\'s own', () => {
  it.each([
    [
      'a folder other accounts can write',
      `Other accounts can write ${PREFIX}; nothing was changed`,
      `Tài khoản khác trên máy có thể ghi vào ${PREFIX}; không có gì bị thay đổi.`,
    ],
    [
      'a settings file that is not a plain file',
      `${INI} is not a plain file of your own; nothing was changed`,
      `${INI} không phải là file thường của riêng bạn; không có gì bị thay đổi.`,
    ],
    [
      'a link where a folder belongs',
      `${PREFIX}/pfx is not a plain folder of your own; nothing was changed`,
      `${PREFIX}/pfx không phải là thư mục thường của riêng bạn; không có gì bị thay đổi.`,
    ],
  ])('shows %s in both languages, the path as it is', (_what, english, vietnamese) => {
    expect(errorText(english, 'vi')).toBe(vietnamese);
    expect(errorText(new Error(english), 'vi')).toBe(vietnamese);
    expect(errorText(english, 'en')).toBe(english);
    expect(errorText(vietnamese, 'en')).toBe(english);
  });

  it.each([
    ['no path between the words', 'Other accounts can write ; nothing was changed'],
    ['the words without their ending', `Other accounts can write ${PREFIX}`],
    ['another ending', `${INI} is not a plain file of your own`],
    ['the words in other letter case', `other accounts can write ${PREFIX}; nothing was changed`],
  ])('leaves %s untranslated', (_what, text) => {
    const plain = text.replace(LIBRARY, '/media/rex/Games');
    expect(errorText(plain, 'vi')).toBe(VI_LEAD_IN + plain);
    // A path in Vietnamese makes the text read as Vietnamese, so no lead-in comes before it.
    if (plain !== text) expect(errorText(text, 'vi')).toBe(text);
  });
});
