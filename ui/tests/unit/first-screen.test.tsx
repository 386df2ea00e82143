import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LauncherApp } from '../../src/LauncherApp';
import { screenFor } from '../../src/screenRegistry';
import { SETTINGS_WAIT_MS } from '../../src/store';
import { removeFakeHost } from '../fake-host.js';
import { deferred, flush, hostSettings, setup, typicalCommands } from './harness';

vi.mock('../../src/screenRegistry', async (real) => {
  const actual = await real<typeof import('../../src/screenRegistry')>();
  return { ...actual, screenFor: vi.fn(actual.screenFor) };
});

let root: HTMLElement;
// The page's timers (its settings wait, its polls) move only when a test says.
beforeEach(() => {
  vi.useFakeTimers();
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  removeFakeHost(window);
  vi.mocked(screenFor).mockRestore();
  vi.useRealTimers();
});

const shown = (ops: Array<{ op: string }>) => ops.filter((o) => o.op === 'window:shown').length;

// Each step inside act: the renders it causes are committed and their effects have run when it
// returns.
async function step(fn: () => unknown = () => undefined) {
  await act(async () => {
    fn();
    await flush();
  });
}

// An updater keeps a new launcher only once its page says it drew its first screen with the
// player's saved settings: not at its first command, not before the settings arrive, not when
// they never do, and not when the screen fails to draw.
describe('the first screen shown', () => {
  it('is told once, after the saved settings are drawn', async () => {
    const settings = deferred();
    const { fake, store } = setup({ ...typicalCommands(), get_settings: () => settings.promise });
    await step(() => render(<LauncherApp store={store} />, root));
    expect(fake.count('launcher_channel')).toBe(1);
    expect(shown(fake.ops)).toBe(0);
    await step(() => settings.resolve(hostSettings({ theme: 'violet' })));
    expect(document.documentElement.getAttribute('data-theme')).toBe('violet');
    expect(shown(fake.ops)).toBe(1);
    await step(() => (root.querySelector('#nav-settings') as HTMLElement).click());
    expect(root.querySelector('.main')!.className).toBe('main page-settings');
    expect(shown(fake.ops)).toBe(1);
  });

  it('is told when the saved settings come after the page drew its defaults', async () => {
    const settings = deferred();
    const { fake, store } = setup({ ...typicalCommands(), get_settings: () => settings.promise });
    await step(() => render(<LauncherApp store={store} />, root));
    await step(() => vi.advanceTimersByTime(SETTINGS_WAIT_MS));
    expect(root.querySelector('.main')).not.toBeNull();
    expect(shown(fake.ops)).toBe(0);
    await step(() => settings.resolve(hostSettings({ theme: 'violet' })));
    expect(document.documentElement.getAttribute('data-theme')).toBe('violet');
    expect(shown(fake.ops)).toBe(1);
  });

  it('is never told when the settings cannot be read', async () => {
    const { fake, store } = setup({ ...typicalCommands(), get_settings: () => { throw 'Invalid preference value'; } });
    await step(() => render(<LauncherApp store={store} />, root));
    await step();
    expect(store.state.toastText).not.toBe('');
    expect(shown(fake.ops)).toBe(0);
  });

  it('is never told when the first screen fails to draw', async () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.mocked(screenFor).mockImplementation(() => () => {
      throw new Error('broken screen');
    });
    const { fake, store } = setup({ ...typicalCommands(), get_settings: hostSettings({ theme: 'violet' }) });
    await step(() => render(<LauncherApp store={store} />, root));
    await step();
    expect(document.documentElement.getAttribute('data-theme')).toBe('violet');
    expect(root.querySelector('[role="alert"]')).not.toBeNull();
    expect(shown(fake.ops)).toBe(0);
    spy.mockRestore();
  });
});
