import { describe, expect, it } from 'vitest';
import { errorText, messageTranslations, VI_LEAD_IN } from '../../src/errors';

describe('errorText', () => {
  it('holds the 23 known host texts first', () => {
    expect(messageTranslations[22][0]).toBe('A scan is already running');
    expect(messageTranslations[12][0]).toBe('Use an HTTPS discord.gg or discord.com link');
    expect(messageTranslations[12][0]).toHaveLength(43);
  });

  it.each(messageTranslations.map(([en, vi]) => [en, vi]))('translates "%s"', (en, vi) => {
    expect(errorText(en, 'vi')).toBe(vi);
    expect(errorText(en, 'en')).toBe(en);
    // An error object's text form starts with "Error: ", which is dropped in both languages.
    expect(errorText(new Error(en), 'vi')).toBe(vi);
    expect(errorText(new Error(en), 'en')).toBe(en);
  });

  it.each([
    ['an unknown text', 'Disk full (os error 28)', 'vi', VI_LEAD_IN + 'Disk full (os error 28)'],
    ['a near miss with an extra full stop', 'A scan is already running.', 'vi', VI_LEAD_IN + 'A scan is already running.'],
    ['only one leading "Error: " removed', 'Error: Error: x', 'en', 'Error: x'],
    ['other languages as English', 'A scan is already running', 'de', 'A scan is already running'],
    ['a non-text error', 42, 'vi', VI_LEAD_IN + '42'],
  ])('handles %s', (_name, error, language, expected) => {
    expect(errorText(error, language as string)).toBe(expected);
  });
});
