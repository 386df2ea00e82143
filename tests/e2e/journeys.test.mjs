// Journeys through the launcher as a player takes them: the built page in a browser, the real
// command bodies behind it, and what each step leaves on disk.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { closeHost, dir, endJourneys, expectCleanPage, host, openBrowser, openPage, readSettings, uiDist } from './harness.mjs';

// Journeys whose features the launcher does not carry yet; each names what is missing.
const NOT_YET = {
  services: 'the engine and its bridge are not part of the build yet',
  scan: 'the game scan with a manifest is not part of the build yet',
  cleanup: 'launcher cache clean-up and restore are not part of the build yet',
};

// The settings screen's controls, looked up in the built page's script.
const pageScript = readdirSync(join(uiDist, 'assets'))
  .filter((f) => f.endsWith('.js'))
  .map((f) => readFileSync(join(uiDist, 'assets', f), 'utf8'))
  .join('\n');
const settingsScreen = ['launcher-language', 'launcher-theme'].every((id) => pageScript.includes(id))
  ? false
  : 'the page has no language and theme controls yet';
// The game folder field lives on the same screen.
const folderField = settingsScreen ? 'the settings screen has no game folder field yet' : false;

before(async () => {
  await openBrowser();
});
after(async () => {
  await endJourneys();
});

describe('start-up', () => {
  test('the page opens in Vietnamese with the cyan theme on a fresh data folder', async () => {
    const root = dir('data');
    const h = await host(root);
    const page = await openPage(h);
    await page.locator('#nav-settings').waitFor();
    assert.equal(await page.getAttribute('html', 'lang'), 'vi');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'cyan');
    assert.match(await page.locator('#nav-settings').innerText(), /Cài đặt/);
    await expectCleanPage(page);
    await page.context().close();
    await closeHost(h);
  });

  test('server statuses and news come from the service', { skip: NOT_YET.services });
});

describe('settings', () => {
  test('English and the violet theme are kept in settings.json and after a restart', { skip: settingsScreen }, async () => {
    const root = dir('data');
    let h = await host(root);
    let page = await openPage(h);
    await page.locator('#nav-settings').click();
    await page.selectOption('#launcher-language', 'en');
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    await page.selectOption('#launcher-theme', 'violet');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'violet');
    assert.match(await page.locator('#nav-settings').innerText(), /Settings/);
    await expectCleanPage(page);
    await page.context().close();
    await closeHost(h);

    const stored = readSettings(root);
    assert.equal(stored.language, 'en');
    assert.equal(stored.theme, 'violet');

    h = await host(root);
    page = await openPage(h);
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'violet');
    assert.match(await page.locator('#nav-settings').innerText(), /Settings/);
    await page.context().close();
    await closeHost(h);
  });

  test('a chosen game folder is shown and stored; a cancelled dialog changes nothing', { skip: folderField }, async () => {
    const root = dir('data');
    const game = dir('game');
    mkdirSync(join(game, 'TheIsle', 'Binaries', 'Win64'), { recursive: true });
    writeFileSync(join(game, 'TheIsle', 'Binaries', 'Win64', 'TheIsleClient-Win64-Shipping.exe'), 'client');
    const h = await host(root);
    const page = await openPage(h);
    await page.locator('#nav-settings').click();
    const shown = page.locator('.path-field span').first();
    await shown.waitFor();
    const before = await shown.innerText();

    await h.control('/control/dialog', { path: null });
    await page.locator('#settings-browse').click();
    await page.waitForFunction(async () => (await (await fetch('/control/dialogs')).json()).length === 1);
    assert.equal(await shown.innerText(), before, 'cancelling keeps the shown folder');

    await h.control('/control/dialog', { path: game });
    await page.locator('#settings-browse').click();
    await page.waitForFunction((want) => document.querySelector('.path-field span')?.textContent === want, game);
    const dialogs = await h.control('/control/dialogs');
    assert.deepEqual(dialogs.map((d) => d[0]), ['folder', 'folder']);
    await expectCleanPage(page);
    await page.context().close();
    await closeHost(h);
    assert.equal(readSettings(root).gamePath, game);
  });
});

describe('game', () => {
  test('a scan with a manifest shows progress and the result', { skip: NOT_YET.scan });
  test('a tampered file is reported', { skip: NOT_YET.scan });
  test('cleaning the launcher cache and restoring it puts the files back byte for byte', { skip: NOT_YET.cleanup });
});
