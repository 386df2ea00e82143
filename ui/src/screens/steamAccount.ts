import { isNumber, nonEmptyText, oneDecimal, type Pair } from './numbers';

export interface SessionRecord {
  steamId?: unknown;
  started?: unknown;
  seconds?: unknown;
  lastSeen?: unknown;
}

export interface SteamFacts {
  authenticated?: unknown;
  linked?: unknown;
  id?: unknown;
  name?: unknown;
  sessions?: unknown;
}

export const WEEK_SECONDS = 7 * 86_400;

/** Signed in needs an authenticated session, a link and an account id. */
export function isSignedIn(steam: SteamFacts | null | undefined): boolean {
  return !!steam && steam.authenticated === true && !!steam.linked && nonEmptyText(steam.id);
}

/** The sessions of the signed-in account only; the host filters too, we do not rely on it. */
export function accountSessions(steam: SteamFacts | null | undefined): SessionRecord[] {
  if (!steam || !isSignedIn(steam)) return [];
  const list = Array.isArray(steam.sessions) ? steam.sessions : [];
  return list.filter(
    (s): s is SessionRecord =>
      !!s && typeof s === 'object' && nonEmptyText((s as SessionRecord).steamId) && (s as SessionRecord).steamId === steam.id,
  );
}

function seconds(session: SessionRecord): number {
  return isNumber(session.seconds) ? session.seconds : 0;
}

export function observedSeconds(sessions: readonly SessionRecord[]): number {
  return sessions.reduce((sum, s) => sum + seconds(s), 0);
}

/** Play inside the last seven days: a session counts up to its end at started + seconds. */
export function weekSeconds(sessions: readonly SessionRecord[], nowSeconds: number): number {
  const windowStart = nowSeconds - WEEK_SECONDS;
  return sessions.reduce((sum, s) => {
    const length = seconds(s);
    const started = isNumber(s.started) ? s.started : 0;
    return sum + Math.max(0, Math.min(length, started + length - windowStart));
  }, 0);
}

export function hoursText(totalSeconds: number): Pair {
  const hours = oneDecimal(totalSeconds / 3600);
  return [`${hours} giờ`, `${hours} h`];
}

export function lastSeenText(session: SessionRecord | undefined, language: string): string {
  if (!session || !isNumber(session.lastSeen)) return '';
  const locale = language === 'vi' ? 'vi-VN' : 'en-GB';
  return new Date(session.lastSeen * 1000).toLocaleString(locale);
}

export interface AccountFigures {
  signedIn: boolean;
  name: string;
  id: string;
  sessionCount: string;
  observed: Pair | null;
  week: Pair | null;
  lastSeen: string;
}

/** Every figure of the account screen, from the Steam answer and the clock at drawing time. */
export function accountFigures(
  steam: SteamFacts | null | undefined,
  nowSeconds: number,
  language: string,
): AccountFigures {
  const signedIn = isSignedIn(steam);
  if (!signedIn || !steam) {
    return { signedIn, name: '', id: '', sessionCount: '', observed: null, week: null, lastSeen: '' };
  }
  const sessions = accountSessions(steam);
  const any = sessions.length > 0;
  return {
    signedIn,
    name: nonEmptyText(steam.name) ? steam.name : '',
    id: steam.id as string,
    sessionCount: String(sessions.length),
    observed: any ? hoursText(observedSeconds(sessions)) : null,
    week: any ? hoursText(weekSeconds(sessions, nowSeconds)) : null,
    lastSeen: lastSeenText(sessions[sessions.length - 1], language),
  };
}
