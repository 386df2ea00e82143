// Journeys on a small disk: the launcher's data folder on a file system of a few megabytes of
// its own, where the machine lets the test mount one.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, statfsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { closeHost, dir, endJourneys, expectCleanPage, host, openBrowser, openPage, recordShownLines, until } from './harness.mjs';

// Far less than the engine the launcher carries; enough for its settings and log.
const DISK_BYTES = 4 << 20;
const mounts = [];

before(async () => {
  await openBrowser();
});
after(async () => {
  // Detached at once, busy or not; the folders under them go with the journeys' own.
  for (const at of mounts) spawnSync('umount', ['-l', at]);
  await endJourneys();
});

// A data folder on a small disk of its own, the player's alone; undefined where the machine lets
// no test mount one.
function smallDataFolder() {
  const root = dir('small-data');
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', `size=${DISK_BYTES},mode=0700`, 'tmpfs', root]);
  if (mounted.status !== 0) return undefined;
  mounts.push(root);
  return root;
}

function used(root) {
  const fs = statfsSync(root);
  return (fs.blocks - fs.bfree) * fs.bsize;
}

describe('a data folder without room for the engine', () => {
  for (const [language, told, notChecked] of [
    ['vi', (folder) => `Không đủ dung lượng trống trong ${folder} để khởi động dịch vụ game.`, 'Server chưa kiểm tra'],
    ['en', (folder) => `Not enough free space in ${folder} to start the game service.`, 'Server not checked'],
  ]) {
    test(`the start-up notice says so in the player's language, naming the folder, the log tells it once, and the servers read not checked with the reason in view (${language})`, async (t) => {
      const root = smallDataFolder();
      if (!root) {
        t.skip('this machine lets no test mount a small file system');
        return;
      }
      writeFileSync(join(root, 'settings.json'), JSON.stringify({ language }, null, 2));
      const h = await host(root);
      const page = await openPage(h, { init: [recordShownLines] });
      // The engine's folder: its name is the carried image's digest.
      const folder = await until(() => {
        try {
          const names = readdirSync(join(root, 'runtime')).filter((n) => /^[0-9a-f]{16}$/.test(n));
          return names.length === 1 && join(root, 'runtime', names[0]);
        } catch {
          return undefined;
        }
      }, 'the engine folder');
      // Told at start-up, by the engine information the page asks for after the Steam state: by
      // then the engine has been asked at least twice, and the log tells it once.
      const shown = () => page.evaluate(() => [...window.__linesShown]);
      await until(async () => (await shown()).includes(told(folder)), `the notice "${told(folder)}"`, undefined, async () => `shown: ${(await shown()).join(' | ')}`);
      const log = () => readFileSync(join(root, 'launcher.log'), 'utf8').split('\n').filter((l) => l.includes('engine.not_written'));
      assert.equal(log().length, 1, log().join('\n'));
      assert.match(log()[0], new RegExp(`^\\d+ engine\\.not_written ${folder}: No space left on device \\(os error 28\\)$`));
      // Nothing of the engine's copy stays to fill the disk.
      assert.deepEqual(readdirSync(folder).filter((n) => n.startsWith('OmbrevaleEngine')), []);
      assert.ok(used(root) < 1 << 20, `${used(root)} bytes used`);
      // No check reached the service: the servers read not checked, and the status bar keeps the
      // reason once the notice has gone.
      const statusLine = () => page.locator('.status-server').innerText();
      await until(async () => (await page.locator('.toast').count()) === 0, 'the notice to go');
      await until(async () => (await statusLine()) === `${notChecked} · ${told(folder)}`, 'the reason in the status bar', undefined, statusLine);
      await expectCleanPage(page);
      await page.context().close();
      await closeHost(h);
    });
  }
});
