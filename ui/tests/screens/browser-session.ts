// The browser and the served page a page-test file shares: started once before its tests and
// closed after them.
import { afterAll, beforeAll, vi } from 'vitest';
import type { Server } from 'node:http';
import type { Browser } from 'playwright-core';
import { launchBrowser, serveDist, WAIT_MS } from './harness';

export interface BrowserSession {
  browser: Browser;
  url: string;
}

export function useBrowserSession(): BrowserSession {
  // A real browser start and page loads take seconds on a busy machine, and a test takes many
  // steps: a test's bound is a safety net for one that hangs, far beyond a slow run. Every wait
  // for what the page shows (expect.poll included) takes the one long bound.
  vi.setConfig({ testTimeout: 10 * WAIT_MS, hookTimeout: 2 * WAIT_MS, expect: { poll: { timeout: WAIT_MS } } });
  const session = {} as BrowserSession;
  let server: Server | undefined;

  beforeAll(async () => {
    const served = await serveDist();
    server = served.server;
    session.url = served.url;
    session.browser = await launchBrowser();
  }, 2 * WAIT_MS);

  afterAll(async () => {
    await session.browser?.close();
    server?.close();
  });

  return session;
}
