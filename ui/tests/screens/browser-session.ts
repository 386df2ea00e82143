// The browser and the served page a page-test file shares: started once before its tests and
// closed after them.
import { afterAll, beforeAll, vi } from 'vitest';
import type { Server } from 'node:http';
import type { Browser } from 'playwright-core';
import { launchBrowser, serveDist } from './harness';

export interface BrowserSession {
  browser: Browser;
  url: string;
}

export function useBrowserSession(): BrowserSession {
  // A real browser start and page loads take seconds on a busy machine.
  vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });
  const session = {} as BrowserSession;
  let server: Server | undefined;

  beforeAll(async () => {
    const served = await serveDist();
    server = served.server;
    session.url = served.url;
    session.browser = await launchBrowser();
  }, 60_000);

  afterAll(async () => {
    await session.browser?.close();
    server?.close();
  });

  return session;
}
