import { messageText } from '../errors';
import type { Pair } from './numbers';

export interface ClientState {
  running?: unknown;
  phase?: unknown;
  message?: unknown;
}

const OPENING: Pair = ['ĐANG MỞ CLIENT…', 'OPENING CLIENT…'];

const PHASE_LABELS: Record<string, Pair> = {
  entered: ['ĐANG TRONG GAME', 'IN GAME'],
  starting: OPENING,
  connecting: ['ĐANG KẾT NỐI…', 'CONNECTING…'],
  'loading-hud': ['ĐANG TẢI HUD…', 'LOADING HUD…'],
};

/** The launch button's label: a launch in flight wins, then the client's phase. */
export function launchLabel(busy: ReadonlySet<string>, client: ClientState | null | undefined): Pair {
  if (busy.has('launch')) return OPENING;
  if (client?.running === true) {
    const phase = typeof client.phase === 'string' ? client.phase : '';
    return Object.prototype.hasOwnProperty.call(PHASE_LABELS, phase)
      ? PHASE_LABELS[phase]
      : ['CLIENT ĐÃ SẴN SÀNG', 'CLIENT READY'];
  }
  return ['CHƠI GAME', 'PLAY GAME'];
}

/** The running notice: the host's own message when it has one, in either language. */
export function runningNotice(client: ClientState | null | undefined): Pair {
  const message = client?.message;
  if (typeof message === 'string' && message !== '') return [messageText(message, 'vi'), messageText(message, 'en')];
  return ['Client đã mở', 'Client is running'];
}

export interface NoticePart {
  text: string;
  command: boolean;
}

/**
 * The running notice as the Play screen lays it out: its sentences, and each command it tells on a
 * line of its own (indented), apart from them so that the command can be selected whole and pasted.
 */
export function noticeParts(text: string): NoticePart[] {
  const parts: NoticePart[] = [];
  for (const line of text.split('\n')) {
    const command = /^ {4}\S/.test(line);
    const last = parts[parts.length - 1];
    if (command) parts.push({ text: line.trim(), command });
    else if (last && !last.command) last.text += ` ${line}`;
    else parts.push({ text: line, command });
  }
  return parts.filter((part) => part.text !== '');
}

export const CAROUSEL_SLOTS = 3;

export function nextSlot(slot: number): number {
  return (slot + 1) % CAROUSEL_SLOTS;
}

export function previousSlot(slot: number): number {
  return (slot + CAROUSEL_SLOTS - 1) % CAROUSEL_SLOTS;
}

/** The item on show: slots wrap over a short list, and an empty list shows nothing. */
export function carouselItem<T>(news: readonly T[], slot: number): T | undefined {
  if (news.length === 0) return undefined;
  return news[slot % Math.max(news.length, 1)];
}

/** The card picture follows the slot, not the item. */
export function carouselPicture(slot: number): string {
  return slot === 1 ? '/assets/modded.png' : '/assets/vanilla.png';
}
