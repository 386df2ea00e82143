// The launcher's refusals of what is not the player's own. Each names a folder or file by its
// path, which stands between fixed words; the page puts the words in the player's language and
// keeps the path as it is.

const NOTHING_CHANGED = '; nothing was changed';
const VI_NOTHING_CHANGED = '; không có gì bị thay đổi.';

interface RefusalShape {
  // The fixed words before and after the path, as the launcher writes them.
  before: string;
  after: string;
  vi: (path: string) => string;
}

export const refusalShapes: readonly RefusalShape[] = [
  {
    before: 'Other accounts can write ',
    after: NOTHING_CHANGED,
    vi: (path) => `Tài khoản khác trên máy có thể ghi vào ${path}${VI_NOTHING_CHANGED}`,
  },
  {
    before: '',
    after: ` is not a plain file of your own${NOTHING_CHANGED}`,
    vi: (path) => `${path} không phải là file thường của riêng bạn${VI_NOTHING_CHANGED}`,
  },
  {
    before: '',
    after: ` is not a plain folder of your own${NOTHING_CHANGED}`,
    vi: (path) => `${path} không phải là thư mục thường của riêng bạn${VI_NOTHING_CHANGED}`,
  },
];

// The Vietnamese of a refusal, or undefined for any other text.
export function refusalInVietnamese(text: string): string | undefined {
  for (const shape of refusalShapes) {
    if (text.length <= shape.before.length + shape.after.length) continue;
    if (!text.startsWith(shape.before) || !text.endsWith(shape.after)) continue;
    return shape.vi(text.slice(shape.before.length, text.length - shape.after.length));
  }
  return undefined;
}
