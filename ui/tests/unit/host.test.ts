import { afterEach, describe, expect, it } from 'vitest';
import { callHost, listen, OUTSIDE_APP_TEXT, shellOp, windowOp } from '../../src/host';
import { installFakeHost, removeFakeHost } from '../fake-host.js';

afterEach(() => removeFakeHost(window));

describe('host adapter', () => {
  it('sends a command as text and resolves with its value', async () => {
    const fake = installFakeHost(window, { commands: { steam_info: (args: { force?: boolean }) => ({ forced: args.force === true }) } });
    await expect(callHost('steam_info', { force: true })).resolves.toEqual({ forced: true });
    await expect(callHost('steam_info')).resolves.toEqual({ forced: false });
    expect(fake.calls).toEqual([
      { cmd: 'steam_info', args: { force: true } },
      { cmd: 'steam_info', args: {} },
    ]);
  });

  it.each([
    ['a refusal as plain text', () => { throw 'Close The Isle first'; }, 'Close The Isle first'],
    ['a null answer', null, null],
  ])('passes on %s', async (_name, entry, expected) => {
    installFakeHost(window, { commands: { cmd: entry } });
    const outcome = await callHost('cmd').then((v) => ['ok', v], (e) => ['err', e]);
    expect(outcome[1]).toEqual(expected);
    expect(outcome[0]).toBe(expected === null ? 'ok' : 'err');
  });

  it('refuses at once outside the launcher window', async () => {
    removeFakeHost(window);
    await expect(callHost('get_settings')).rejects.toThrow(OUTSIDE_APP_TEXT);
    await expect(windowOp('close')).rejects.toThrow(OUTSIDE_APP_TEXT);
  });

  it('rejects a reply that is not the contract', async () => {
    window.webkit = { messageHandlers: { ovHost: { postMessage: async () => 'not json' } } };
    await expect(callHost('x')).rejects.toBe('Invalid reply from the launcher');
    window.webkit = { messageHandlers: { ovHost: { postMessage: async () => '{"ok":false}' } } };
    await expect(callHost('x')).rejects.toBe('Invalid reply from the launcher');
  });

  it('sends shell operations and delivers events until unlistened', async () => {
    const fake = installFakeHost(window);
    await windowOp('toggle_maximize');
    await expect(shellOp('window:set_title', { title: 'x' })).rejects.toBe('operation not allowed');
    const got: unknown[] = [];
    const off = await listen('scan-progress', (p) => got.push(p));
    fake.emit('scan-progress', { files: 3 });
    fake.emit('client-progress', { message: 'other event' });
    window.__ombrevale!.emit('scan-progress', '{broken');
    off();
    fake.emit('scan-progress', { files: 4 });
    expect(got).toEqual([{ files: 3 }]);
    expect(fake.ops.map((o) => o.op)).toEqual(['window:toggle_maximize', 'window:set_title', 'event:listen', 'event:unlisten']);
    expect(fake.ops[2].args).toEqual({ event: 'scan-progress' });
    expect(fake.ops[3].args).toEqual({ event: 'scan-progress', id: 1 });
  });
});
