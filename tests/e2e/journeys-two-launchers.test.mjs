// Two launchers started together on one fresh data folder: each answers every call and save as
// it would alone, and the files they share stay whole. Two real processes, no page needed.
// OV_TWO_LAUNCHER_RUNS sets how many rounds run (a few here; 20 when measured by hand).
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { closeHost, dir, endJourneys, host, WAIT_MS } from './harness.mjs';

const RUNS = Number(process.env.OV_TWO_LAUNCHER_RUNS ?? 3);
const SAVES = 15;

after(async () => {
  await endJourneys();
});

async function invoke(h, cmd, args = {}) {
  const res = await fetch(h.url + '/invoke', { method: 'POST', body: JSON.stringify({ cmd, args }) });
  return res.json();
}

// One launcher's share of a round: the engine started on first need, then settings saves mixed
// with engine calls, as a player clicking through both windows at once would cause.
async function play(h, volume) {
  const failures = [];
  const check = async (cmd, args) => {
    const answer = await invoke(h, cmd, args);
    if (!answer.ok) failures.push(`${cmd}: ${answer.error}`);
    return answer.value;
  };
  const settings = await check('get_settings');
  const calls = [check('runtime_info'), check('probe_servers'), check('check_updates', { kind: 'news' })];
  for (let i = 0; i < SAVES; i++) {
    await check('save_settings', { settings: { ...settings, volume: (volume + i) / 100 } });
  }
  calls.push(check('steam_info', { force: true }), check('runtime_info'));
  await Promise.all(calls);
  return failures;
}

// A round takes seconds; the bound only stops one that hangs.
test(`two launchers on one fresh data folder, ${RUNS} rounds`, { timeout: (RUNS + 1) * 2 * WAIT_MS }, async () => {
  for (let run = 1; run <= RUNS; run++) {
    const root = dir('two');
    const [a, b] = await Promise.all([host(root), host(root)]);
    const [fromA, fromB] = await Promise.all([play(a, 10), play(b, 50)]);
    assert.deepEqual([...fromA, ...fromB], [], `round ${run}: every call and save answers`);

    // settings.json holds one launcher's last record whole, never a mix of the two.
    const stored = JSON.parse(readFileSync(join(root, 'settings.json'), 'utf8'));
    const last = [10 + SAVES - 1, 50 + SAVES - 1].map((v) => v / 100);
    assert.ok(last.some((v) => Math.abs(stored.volume - v) < 1e-6), `round ${run}: ${stored.volume}`);
    // One engine copy, whole, and no side file left behind by either writer (the folder's lock
    // file, which they took turns on, stays).
    const [engineFolder] = readdirSync(join(root, 'runtime'));
    const copies = readdirSync(join(root, 'runtime', engineFolder)).filter((name) => name !== '.ombrevale.lock');
    assert.deepEqual(copies, ['OmbrevaleEngine.exe']);
    const left = readdirSync(root).filter((name) => name.endsWith('.pending'));
    assert.deepEqual(left, [], `round ${run}: no pending file left`);
    await Promise.all([closeHost(a), closeHost(b)]);
  }
});
