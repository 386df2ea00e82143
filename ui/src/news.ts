import type { NewsItem } from './types';
import { isRecord } from './format';

const MAX_ITEMS = 20;
const MAX_TITLE = 200;
const MAX_BODY = 12000;

// The feed comes from outside; every load keeps only well-formed items, so the screens and
// the maintenance banner can rely on text titles and bodies.
export function normalizeNews(items: unknown): NewsItem[] {
  if (!Array.isArray(items)) return [];
  const out: NewsItem[] = [];
  for (const item of items) {
    if (out.length >= MAX_ITEMS) break;
    if (!isRecord(item) || typeof item.title !== 'string' || typeof item.body !== 'string') continue;
    const news: NewsItem = { title: item.title.slice(0, MAX_TITLE), body: item.body.slice(0, MAX_BODY) };
    if (typeof item.date === 'string') news.date = item.date;
    out.push(news);
  }
  return out;
}
