// @vitest-environment node
// The page must show every text the engine sends in the player's language: each of the engine's
// texts (engine/player_texts.h) needs an entry in the page's tables, and the engine's sources
// must not send a text of their own from anywhere else. It reads the engine's sources under
// Node, outside the page's own type check.
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { engineTexts } from '../../src/engineTexts';
import { messageTranslations } from '../../src/errors';
import { formsOf, placeholdersOf } from '../../src/translate';

const ENGINE = resolve(__dirname, '../../../engine');
const TEXTS_FILE = 'player_texts.h';

/** The named texts of a C++ header: `inline constexpr std::string_view kName = "…" "…";`. */
function headerTexts(source: string): Map<string, string> {
  const texts = new Map<string, string>();
  const declaration = /inline\s+constexpr\s+std::string_view\s+(k\w+)\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);/g;
  for (const [, name, literals] of source.matchAll(declaration)) {
    texts.set(name, [...literals.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => JSON.parse(`"${m[1]}"`)).join(''));
  }
  return texts;
}

// Where engine code puts a text of its own in an answer: a refusal, a message.
const OWN_TEXT_SITES: ReadonlyArray<[string, RegExp]> = [
  ['a refusal', /\bfail\(\s*(?:std::string\(\s*)?"/],
  ['a message', /"message"\s*,\s*"|\bmessage\s*=\s*"/],
  ['a Vietnamese text', /"[^"\n]*[ăâđêôơưàáảãạằắẳẵặầấẩẫậèéẻẽẹềếểễệìíỉĩịòóỏõọồốổỗộờớởỡợùúủũụừứửữựỳýỷỹỵ][^"\n]*"/i],
];
// Texts that never reach a player: the engine's usage line goes to the terminal of whoever
// started it by hand.
const NOT_FOR_PLAYERS = ['"usage: OmbrevaleEngine.exe --ov-native-bridge <folder>"'];

describe("the engine's texts", () => {
  const engineSide = headerTexts(readFileSync(join(ENGINE, TEXTS_FILE), 'utf8'));
  const tables = [...engineTexts, ...messageTranslations];

  it('are read from the header', () => {
    expect(engineSide.get('kConnecting')).toBe('Đang kết nối máy chủ…');
    expect(engineSide.get('kSteamDidNotStartGame')).toBe('Steam chưa mở được The Isle. Hãy kiểm tra cửa sổ Steam rồi thử lại.');
  });

  it.each([...engineSide])('%s has the page\'s translation, with the same varying parts', (_name, text) => {
    const entry = tables.find((pair) => formsOf(pair).includes(text));
    expect(entry, `no entry in ui/src/engineTexts.ts for "${text}"`).toBeDefined();
    for (const form of formsOf(entry!)) expect(placeholdersOf(form).sort()).toEqual(placeholdersOf(text).sort());
  });

  it('every entry of the page\'s tables has the same varying parts in every form', () => {
    for (const pair of tables) {
      for (const form of formsOf(pair)) expect(placeholdersOf(form).sort(), pair[0]).toEqual(placeholdersOf(pair[0]).sort());
    }
  });

  it('are sent from the header only', () => {
    const found: string[] = [];
    for (const file of readdirSync(ENGINE).filter((f) => /\.(cpp|h)$/.test(f) && f !== TEXTS_FILE)) {
      readFileSync(join(ENGINE, file), 'utf8')
        .split('\n')
        .forEach((line, i) => {
          if (/^\s*\/\//.test(line) || NOT_FOR_PLAYERS.some((t) => line.includes(t))) return;
          for (const [what, site] of OWN_TEXT_SITES) if (site.test(line)) found.push(`${file}:${i + 1}: ${what}: ${line.trim()}`);
        });
    }
    expect(found, 'put these texts in engine/player_texts.h and give the page their translation').toEqual([]);
  });
});
