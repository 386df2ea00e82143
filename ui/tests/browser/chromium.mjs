// How every page check starts Debian's Chromium: headless, never a downloaded browser, and
// nothing of its own that reaches the network.
export const CHROMIUM_PATH = process.env.OV_CHROMIUM ?? '/usr/bin/chromium';

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
