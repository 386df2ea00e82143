// Finds a text of the launcher or its engine in the page's tables and gives it in the player's
// language. A table entry is a pair, English first and Vietnamese second; the text that comes
// may be either half. An entry may name a third form, the words as the host sends them where the
// player reads other English (a transfer's failure, worded for whoever debugs it): that form is
// only ever looked up, never shown. A part that varies is written {name} in every form.

export type TextPair = readonly [english: string, vietnamese: string, sent?: string];

/** The forms of an entry a text from the host may come in. */
export const formsOf = (pair: TextPair): string[] => pair.filter((half): half is string => half !== undefined);

const PLACEHOLDER = /\{(\w+)\}/g;

interface Template {
  pattern: RegExp;
  names: string[];
}

interface Entry {
  pair: TextPair;
  // The entry's forms as patterns, for an entry with a varying part.
  templates: Template[];
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function compile(half: string): Template {
  const names: string[] = [];
  let source = '';
  let at = 0;
  for (const match of half.matchAll(PLACEHOLDER)) {
    source += escapeRegExp(half.slice(at, match.index)) + '([\\s\\S]+?)';
    names.push(match[1]);
    at = match.index! + match[0].length;
  }
  source += escapeRegExp(half.slice(at));
  return { pattern: new RegExp(`^${source}$`), names };
}

/** The names of a half's varying parts, in order. */
export function placeholdersOf(half: string): string[] {
  return [...half.matchAll(PLACEHOLDER)].map((m) => m[1]);
}

/** The varying parts of a text written after a half with {name} parts, or undefined when it is another text. */
export function templateValues(half: string, text: string): Map<string, string> | undefined {
  const { pattern, names } = compile(half);
  const match = pattern.exec(text);
  if (!match) return undefined;
  return new Map(names.map((name, i) => [name, match[i + 1]]));
}

function fill(half: string, values: ReadonlyMap<string, string>): string {
  return half.replace(PLACEHOLDER, (whole, name: string) => values.get(name) ?? whole);
}

// What Vietnamese writes and English does not: đ, and the marks of its letters once taken apart
// (grave, acute, circumflex, tilde, breve, hook above, horn, dot below).
const VIETNAMESE_MARK = /[đĐ\u0300-\u0303\u0306\u0309\u031b\u0323]/;

export function isVietnamese(text: string): boolean {
  return VIETNAMESE_MARK.test(text.normalize('NFD'));
}

export class TextTable {
  private exact = new Map<string, TextPair>();
  private templates: Entry[] = [];

  constructor(tables: ReadonlyArray<ReadonlyArray<TextPair>>) {
    for (const table of tables) {
      for (const pair of table) {
        const forms = formsOf(pair);
        if (forms.some((form) => placeholdersOf(form).length > 0)) {
          this.templates.push({ pair, templates: forms.map(compile) });
        } else {
          for (const form of forms) if (!this.exact.has(form)) this.exact.set(form, pair);
        }
      }
    }
  }

  /** The text in the language ("vi" or any other for English), or undefined when no entry has it. */
  lookup(text: string, language: string, depth = 0): string | undefined {
    const want = language === 'vi' ? 1 : 0;
    const pair = this.exact.get(text);
    if (pair) return pair[want];
    for (const entry of this.templates) {
      for (const template of entry.templates) {
        const match = template.pattern.exec(text);
        if (!match) continue;
        // A varying part may be a known text itself (the cause of a failure); it is shown in
        // the same language, and anything else (an address, a path, a number) as it came.
        const values = new Map<string, string>();
        template.names.forEach((name, i) => {
          const value = match[i + 1];
          values.set(name, (depth === 0 ? this.lookup(value, language, 1) : undefined) ?? value);
        });
        return fill(entry.pair[want], values);
      }
    }
    return undefined;
  }
}
