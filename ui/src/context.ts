// The seam between the page root and everything it shows: screens and shared components read
// page state and reach actions only through `PageContext`.

import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import { realHost, type Host } from './host';
import { UNCHECKED_SERVERS } from './serverStatus';
import {
  defaultSettings,
  type ClientStatus,
  type DialogData,
  type HostRecord,
  type NewsItem,
  type PageKey,
  type Servers,
  type Settings,
} from './types';

export type { DialogData } from './types';

export type Translate = (vi: string, en: string) => string;

export interface PageContext {
  t: Translate;
  c: Settings;
  page: PageKey;
  go: (page: PageKey) => void;
  save: (partial: Partial<Settings>) => Promise<boolean>;
  sys: HostRecord;
  game: HostRecord;
  servers: Servers;
  steam: HostRecord;
  scan: HostRecord | null;
  scanning: boolean;
  busy: ReadonlySet<string>;
  dialog: (data: DialogData) => void;
  toast: (text?: string) => void;
  act: (key: string, cmd: string, args?: object, success?: string) => Promise<unknown>;
  refresh: () => Promise<void>;
  probe: () => Promise<unknown>;
  chooseFolder: () => Promise<void>;
  launch: () => Promise<void>;
  startScan: () => Promise<void>;
  cleanup: (target: string) => void;
  performance: () => void;
  news: NewsItem[];
  client: ClientStatus;
  fetchNews: () => Promise<void>;
}

const englishFirst: Translate = (vi) => vi;
const idle = async () => undefined;

// What a component sees when rendered without a page root (previews and tests).
export const emptyPageContext: PageContext = {
  t: englishFirst,
  c: defaultSettings,
  page: 'overview',
  go: () => undefined,
  save: async () => false,
  sys: {},
  game: { installed: false, path: null, build: null, size: null },
  servers: UNCHECKED_SERVERS,
  steam: { installed: false },
  scan: null,
  scanning: false,
  busy: new Set(),
  dialog: () => undefined,
  toast: () => undefined,
  act: idle,
  refresh: idle,
  probe: idle,
  chooseFolder: idle,
  launch: idle,
  startScan: idle,
  cleanup: () => undefined,
  performance: () => undefined,
  news: [],
  client: { running: false, phase: 'closed', message: '' },
  fetchNews: idle,
};

export const PageCtx = createContext<PageContext>(emptyPageContext);
export const TranslateContext = createContext<Translate>(englishFirst);
// The host the shared components call directly (the meters); tests put a fake here.
export const HostContext = createContext<Host>(realHost);

export const usePage = (): PageContext => useContext(PageCtx);
export const useT = (): Translate => useContext(TranslateContext);
export const useHost = (): Host => useContext(HostContext);

// What every screen receives besides the context; only the Steam account screen uses `back`.
export interface ScreenProps {
  back: () => void;
}
