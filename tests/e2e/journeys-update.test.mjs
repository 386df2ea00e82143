// The launcher's self-update walked end to end, as a player meets a new release: the real
// launcher in a real window (Xvfb), the fake service publishing an archive signed with a key made
// for this run, the real updater script replacing the launcher in its install folder, and the
// launcher that starts next. The journeys run side by side; each has its own install folder,
// data folder and service.
//
// The launchers are the product's own objects linked by tests/e2e/update with this run's public
// key in place of the product's (the product keeps its own key), the newer one with a higher
// version. Building them here is what makes the key this run's.
//
// The launchers run under an account of their own (account.mjs), while a program named like the
// game runs under the test's own account all along: whether the game runs decides whether a
// launcher updates, and nothing else on the machine may decide it for them. Every wait is
// bounded, and one that fails prints the journey's launcher.log, its service's requests and the
// processes named like the game.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  realpathSync,
  statfsSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { dirname, join } from 'node:path';
import { constants } from 'node:os';
import { createInterface } from 'node:readline';
import { asAccount, giveTo, journeyReport, ownAccount } from './account.mjs';
import { dir, endJourneys, hostProgram, until } from './harness.mjs';

const build = dirname(hostProgram);
const LAUNCHER = 'OmbrevaleLauncher.exe';
// The update turn's lock file, which stays in the install folder (src/update).
const UPDATE_LOCK = '.ombrevale-update.lock';
// The name the game's client runs under, which a program of the test's own account takes.
const GAME_CLIENT = 'TheIsleClient-Win64-Shipping.exe';
// The folder a run of the updater makes in the install folder (resources/update-native.sh).
const WORK_PREFIX = '.ombrevale-update-work.';
const ACCOUNT = { steamId: '76561198000000042', name: 'Khủng Long Xám' };
// The download's limit: this long without a byte (src/update).
const STALL_LIMIT_MS = 30000;
// How long the updater lets the new launcher say nothing, and how long in all a launcher that
// says it is on its way may take to show its page (resources/update-native.sh).
const SILENCE_BOUND_MS = 60000;
const PAGE_BOUND_MS = 600000;
// How long a launcher on trial says it is on its way once its page loaded without showing
// (src/shell/page_watch.h).
const SHOWN_BOUND_MS = 30000;
// The one long bound of a journey's step, and of a journey, on a busy machine (two busy loops per
// core beside the journeys, each with its launchers, engines and web processes): they end a
// journey that failed, and time nothing.
const STEP_MS = 300000;
const JOURNEY_MS = 1200000;
// The updater's wait for a new launcher that says nothing, for the journeys that end the updater
// or the new launcher while it waits: longer than any step, so that however slow the machine the
// journey meets it waiting (its own 60 s can pass before a loaded machine's journey has found it).
const WAITING_UPDATER = { OV_UPDATE_CONFIRM_WAIT_SECONDS: String((2 * STEP_MS) / 1000) };

let launchers; // what tests/e2e/update built: paths and versions
let keyHex;
let privateKey;
let display;
let xvfb;
const archives = {};
const started = new Set(); // processes of this file, ended when it ends
const mounts = new Set(); // small disks of this file, unmounted when it ends
const buildTimes = {};
const figures = {};
let account;

before(async () => {
  launchers = JSON.parse(readFileSync(join(build, 'e2e-update', 'launchers.json'), 'utf8'));
  const pair = generateKeyPairSync('ed25519');
  privateKey = pair.privateKey;
  keyHex = Buffer.from(pair.publicKey.export({ format: 'jwk' }).x, 'base64url').toString('hex');
  writeFileSync(launchers.keyHeader, `#define OV_TEST_UPDATE_PUBLIC_KEY "${keyHex}"\n`);
  const t0 = Date.now();
  const built = spawnSync('cmake', ['--build', build, '--target', 'e2e-update-launchers'], { encoding: 'utf8' });
  buildTimes.launchers = Date.now() - t0;
  assert.equal(built.status, 0, `the test launchers build:\n${built.stdout}\n${built.stderr}`);
  // Only the test launchers take this run's key.
  assert.equal(readFileSync(launchers.product).indexOf(keyHex), -1, 'the product does not carry the test key');
  assert.notEqual(readFileSync(launchers.current.path).indexOf(keyHex), -1);

  const work = dir('update-archives');
  const t1 = Date.now();
  const newer = readFileSync(launchers.newer.path);
  archives.good = zipOf(work, 'good', newer);
  // Cut off half way, as a broken download or copy leaves a program: it cannot run.
  archives.cutOff = zipOf(work, 'cut-off', newer.subarray(0, newer.length >> 1));
  // Releases that fail here: one crashes at start, one never says it shows its page, one whose
  // page loads and never shows.
  archives.crashing = zipOf(work, 'crashing', readFileSync(launchers.crashing));
  archives.neverConfirms = zipOf(work, 'never-confirms', readFileSync(launchers.neverConfirms));
  archives.neverShows = zipOf(work, 'never-shows', readFileSync(launchers.neverShows));
  archives.notZip = join(work, 'not-a-zip');
  writeFileSync(archives.notZip, 'Ombrevale launcher 2 (a tar archive, say, not a ZIP)\n'.repeat(2000));
  buildTimes.archives = Date.now() - t1;

  account = ownAccount();
  // Named like the game, under the test's own account, for the whole file.
  const decoy = join(dir('decoy'), GAME_CLIENT);
  copyFileSync('/bin/sleep', decoy);
  chmodSync(decoy, 0o755);
  started.add(spawn(decoy, ['3600'], { stdio: 'ignore' }).pid);

  // One display for every journey; any client may connect (the journeys run as another user).
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-ac', '-nolisten', 'tcp', '-screen', '0', '1920x1080x24'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  display = `:${(await new Promise((done) => createInterface({ input: xvfb.stdio[3] }).once('line', done))).trim()}`;
});

after(async () => {
  const all = [...started].flatMap((pid) => [pid, ...family(pid)]);
  for (const pid of all) stop(pid);
  for (const at of mounts) spawnSync('umount', ['-l', at]);
  if (xvfb) xvfb.kill('SIGKILL');
  await endJourneys();
  console.log(`update journey: test launchers built in ${buildTimes.launchers} ms, archives made in ${buildTimes.archives} ms`);
  for (const line of Object.values(figures)) console.log(`update journey: ${line}`);
});

// A ZIP holding the launcher at its top, as the service publishes it.
function zipOf(work, name, bytes) {
  const folder = join(work, name);
  mkdirSync(folder);
  writeFileSync(join(folder, LAUNCHER), bytes, { mode: 0o755 });
  const zip = join(work, `${name}.zip`);
  const made = spawnSync('zip', ['-q', '-1', '-j', zip, join(folder, LAUNCHER)]);
  assert.equal(made.status, 0, 'zip');
  return zip;
}

function signature(file) {
  return sign(null, readFileSync(file), privateKey).toString('base64');
}

function sha256(file) {
  return createHash('sha256').update(readFileSync(file)).digest('hex');
}

function stop(pid) {
  try {
    process.kill(pid, 'SIGKILL');
  } catch {
    // already gone
  }
}

function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// Every process below pid.
function family(pid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch {
      // ended meanwhile
    }
  }
  const out = [];
  const walk = (p) => {
    for (const c of children.get(p) ?? []) {
      out.push(c);
      walk(c);
    }
  };
  walk(pid);
  return out;
}

// Running processes whose program is a file under `folder`, or, given a path that ends in "/",
// in a folder of the updater's there.
function programsUnder(folder) {
  if (folder.endsWith('/')) return programsUnder(folder.slice(0, -1)).filter((pid) => exeOf(pid).startsWith(`${folder}${WORK_PREFIX}`));
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let exe;
    try {
      exe = readlinkSync(`/proc/${name}/exe`);
    } catch {
      continue;
    }
    if (exe.startsWith(`${folder}/`) && running(name)) out.push(Number(name));
  }
  return out;
}

// The program a process runs; empty once it has ended.
function exeOf(pid) {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return '';
  }
}

// The windows a process shows, by id.
function windowsOf(pid) {
  const found = spawnSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(pid), '--name', 'OMBREVALE'], {
    env: { PATH: process.env.PATH, DISPLAY: display },
    encoding: 'utf8',
  });
  return found.stdout.split('\n').filter(Boolean);
}

// The titles of the windows a process shows.
function titles(pid) {
  const env = { PATH: process.env.PATH, DISPLAY: display };
  const found = spawnSync('xdotool', ['search', '--all', '--pid', String(pid), '--name', 'OMBREVALE'], {
    env,
    encoding: 'utf8',
  });
  return found.stdout
    .split('\n')
    .filter(Boolean)
    .map((id) => spawnSync('xdotool', ['getwindowname', id], { env, encoding: 'utf8' }).stdout.trim());
}

function read(file) {
  try {
    return readFileSync(file, 'utf8');
  } catch {
    return undefined;
  }
}

// One player's machine: an install folder holding the launcher of this build, a data folder
// with settings and a sign-in, the fake service publishing `archive` as the newer version. The
// account of the journeys has the data folder, its home and its runtime folder, and the install
// folder unless `writable` is false. `installDisk`: the install folder is a small disk of that
// many bytes of its own (m.installMounted says whether the machine let the test mount it).
// `hold`: where the updater stops and waits to be killed, each time it comes there, its process
// group added to m.held/pids: "before-name", the new launcher confirmed and about to take the
// launcher's name; "after-name", just after it took it; "old-start", about to start the old
// launcher again after the new one failed. `env`: more of the launcher's environment, which the
// updater inherits.
async function machine(name, { archive, writable = true, service = [], launcherName = LAUNCHER, installDisk = 0, hold, env = {} }) {
  const base = dir(`update-${name}`);
  chmodSync(base, 0o755);
  const m = {
    base,
    install: join(base, 'install'),
    data: join(base, 'data'),
    home: join(base, 'home'),
    run: join(base, 'run'),
    bin: join(base, 'bin'),
    held: join(base, 'held'),
    requests: join(base, 'requests.log'),
    hold,
    env,
  };
  for (const folder of [m.install, m.data, m.home, m.run, m.bin, m.held]) mkdirSync(folder, { mode: 0o755 });
  if (installDisk > 0) {
    const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', `size=${installDisk},mode=0755`, 'tmpfs', m.install], { encoding: 'utf8' });
    m.installMounted = mounted.status === 0;
    if (m.installMounted) mounts.add(m.install);
  }
  m.exe = join(m.install, launcherName);
  copyFileSync(launchers.current.path, m.exe);
  chmodSync(m.exe, 0o755);
  if (hold) {
    // Stand-ins found first on the updater's PATH: mv where it renames the new launcher onto the
    // launcher's name, setsid where it starts the old launcher (no confirmation asked).
    const note = `{ read -r _ _ _ _ group _ < /proc/$$/stat; echo "$group" >> '${m.held}/pids'; exec sleep 600; }`;
    const exe = join(realpathSync(m.install), launcherName);
    writeFileSync(
      join(m.bin, 'mv'),
      `#!/bin/sh\nfor last; do :; done\n[ "$last" = '${exe}' ] || exec /bin/mv "$@"\n` +
        `[ '${hold}' = before-name ] && ${note}\n/bin/mv "$@" || exit\n[ '${hold}' = after-name ] && ${note}\nexit 0\n`,
      { mode: 0o755 },
    );
    writeFileSync(
      join(m.bin, 'setsid'),
      `#!/bin/sh\n[ -z "$OV_UPDATE_CONFIRMATION_FILE" ] && [ '${hold}' = old-start ] && ${note}\nexec /usr/bin/setsid "$@"\n`,
      { mode: 0o755 },
    );
  }

  // The player's own data: settings and the sign-in the engine keeps when no secret store runs.
  const signIns = join(base, 'service-sign-ins.json');
  writeFileSync(signIns, JSON.stringify({ nextSession: 2, tokens: { 'token-e2e': ACCOUNT } }));
  mkdirSync(join(m.data, 'engine'), { mode: 0o700 });
  // The engine takes a kept sign-in for the account its state names.
  writeFileSync(
    join(m.data, 'engine', 'state.json'),
    JSON.stringify({ gamePath: '', clientVersion: '', steamId: ACCOUNT.steamId, name: ACCOUNT.name }),
  );
  writeFileSync(join(m.data, 'engine', 'sign-in.json'), JSON.stringify({ steamId: ACCOUNT.steamId, token: 'token-e2e' }), {
    mode: 0o600,
  });
  writeFileSync(
    join(m.data, 'settings.json'),
    `${JSON.stringify({ language: 'vi', theme: 'violet', volume: 0.42, steamLinked: true, steamId: ACCOUNT.steamId }, null, 2)}\n`,
  );

  const args = ['--request-log', m.requests, '--sign-ins', signIns, ...service];
  if (archive) args.push('--launcher', launchers.newer.version, archive, signature(archive));
  const fake = spawn(join(build, 'fake-service'), args, { stdio: ['ignore', 'pipe', 'inherit'] });
  started.add(fake.pid);
  m.service = await new Promise((done) => createInterface({ input: fake.stdout }).once('line', done));
  writeFileSync(join(m.data, 'test-channel.json'), JSON.stringify({ apiBase: m.service, openBrowser: false }));
  giveTo(account, m.data, m.home, m.run, m.held);
  if (writable) {
    giveTo(account, m.install);
    chmodSync(m.install, 0o755);
  }
  return m;
}

// Starts the launcher of the install folder as the player does, under the journeys' account; the
// updater starts the next one by itself. `launcher.how` is set once it has ended.
function startLauncher(m) {
  const env = {
    ...m.env,
    PATH: m.hold ? `${m.bin}:${process.env.PATH}` : process.env.PATH,
    DISPLAY: display,
    HOME: m.home,
    XDG_RUNTIME_DIR: m.run,
    OMBREVALE_DATA_DIR: m.data,
    LOCALAPPDATA: m.data,
    OV_LAUNCHER_CHANNEL: 'TEST',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    NO_AT_BRIDGE: '1',
    LANG: 'C.UTF-8',
  };
  const [program, args] = asAccount(account, m.exe);
  const child = spawn(program, args, { cwd: m.install, env, stdio: 'ignore' });
  started.add(child.pid);
  child.once('exit', (code, signal) => {
    child.how = { code, signal };
  });
  return child;
}

// What a failed wait of the journey prints.
function report(m) {
  return journeyReport(read(join(m.data, 'launcher.log')), (read(m.requests) ?? '').split('\n').filter(Boolean));
}

// Waits (bounded) for check() on machine m; a wait that fails says what the machine shows.
function waitFor(m, check, what, ms) {
  return until(check, what, ms, () => report(m));
}

// How a process ended, where it has but this test process has not yet reaped it (on a busy
// machine that can come late): a zombie has ended, and its status stands in /proc.
function zombieHow(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (fields[0] !== 'Z') return undefined;
    // Field 52, the status as waitpid gives it.
    const status = Number(fields[52 - 3]);
    const signal = status & 0x7f;
    if (signal === 0) return { code: (status >> 8) & 0xff, signal: null };
    return { code: null, signal: Object.keys(constants.signals).find((name) => constants.signals[name] === signal) };
  } catch {
    return undefined;
  }
}

// What a failed wait for a process prints of it: its state and what it waits in, each thread's.
function processState(pid) {
  const lines = [`--- process ${pid}`];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const stat = readFileSync(`/proc/${pid}/task/${task}/stat`, 'utf8');
      const state = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0];
      let wchan = '';
      try {
        wchan = readFileSync(`/proc/${pid}/task/${task}/wchan`, 'utf8');
      } catch {
        // not readable here
      }
      lines.push(`thread ${task} ${stat.slice(stat.indexOf('('), stat.lastIndexOf(')') + 1)} state ${state} ${wchan}`);
    }
  } catch {
    lines.push('(gone)');
  }
  return lines.join('\n');
}

// How a launcher ended, once it has (bounded): as this process saw it end, or as the kernel keeps
// it until then. A wait that fails says what state the launcher is in.
function ended(m, launcher, ms = STEP_MS) {
  return until(() => launcher.how ?? zombieHow(launcher.pid), `launcher ${launcher.pid} to end`, ms, () => `${processState(launcher.pid)}\n${report(m)}`);
}

// The launcher log's messages, without their times.
function logOf(m) {
  return (read(join(m.data, 'launcher.log')) ?? '')
    .split('\n')
    .filter(Boolean)
    .map((line) => line.slice(line.indexOf(' ') + 1));
}

function requests(m, line) {
  return (read(m.requests) ?? '').split('\n').filter((l) => l === line).length;
}

// The launcher that runs from the install folder, once its window shows `version`.
async function launcherShowing(m, version, ms = STEP_MS) {
  return waitFor(
    m,
    () => programsUnder(m.install).find((pid) => titles(pid).includes(`OMBREVALE — TEST — ${version}`)),
    `a launcher from the install folder showing ${version}`,
    ms,
  );
}

// When a process started, in ms of the wall clock: its start since the machine started, put on
// the wall clock through the two clocks read together.
function startedAtMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const bootMs = Date.now() - Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
  return bootMs + ticks * 10;
}

// The automatic check of a launcher started after `since` looks at the published version were
// counted by `count` (counted so that its check can never come before the count) has looked at
// it, and a little more time has passed for a download it would start at once. Only a download
// that should not happen is waited for that way: a slow one would make the journey pass, never
// fail.
async function checkRan(m, since, count = (m) => requests(m, 'GET /v1/launcher/latest')) {
  await waitFor(m, () => count(m) > since, 'the automatic update check', STEP_MS);
  await new Promise((done) => setTimeout(done, 3000));
}

// The looks at the published version after the archive's download: those of the launcher that
// the updater started (the one that handed over looked before it downloaded), whenever this
// test process comes to see that the launcher ended.
function looksAfterDownload(m) {
  const lines = (read(m.requests) ?? '').split('\n');
  const download = lines.indexOf('GET /v1/launcher/file');
  return download < 0 ? 0 : lines.slice(download).filter((l) => l === 'GET /v1/launcher/latest').length;
}

function stateFiles(m) {
  const out = {};
  for (const name of ['settings.json', 'settings.backup.json', join('engine', 'sign-in.json')]) {
    const path = join(m.data, name);
    if (existsSync(path)) out[name] = readFileSync(path).toString('base64');
  }
  return out;
}

function endMachine(m) {
  for (const pid of [...programsUnder(m.install), ...programsUnder(m.data)]) {
    for (const p of [pid, ...family(pid)]) stop(p);
  }
}

describe('the launcher updates itself', { concurrency: true }, () => {
  test('a correctly signed newer launcher replaces this one, starts, and the player keeps settings and sign-in', { timeout: JOURNEY_MS }, async () => {
    const m = await machine('good', { archive: archives.good });
    const old = startLauncher(m);
    // The updater's script lands just after the verified archive and, unlike the archive, stays.
    await waitFor(m, () => existsSync(join(m.data, 'update-native.sh')), 'the verified archive handed to the updater', STEP_MS);
    const before = stateFiles(m);
    assert.ok(before['settings.json'] && before[join('engine', 'sign-in.json')], 'settings and sign-in are there');
    assert.deepEqual(await ended(m, old), { code: 0, signal: null }, 'the old launcher hands over and ends');

    // The new launcher says it is on its way, then that its first screen shows; only then does
    // the updater write OK, however long a busy machine made it take. The confirmation is read
    // from the file the updater read (which the new launcher removes once it has read the
    // outcome, at its first check) while it is there, else the OK stands for it: it follows the
    // confirmation within the updater's next look. The words on its way are counted as seen.
    const result = join(m.data, 'update-result.txt');
    const confirmationFile = join(m.data, 'update-confirmation.txt');
    const progressFile = join(m.data, 'update-progress.txt');
    let confirmedAt;
    const words = new Set();
    await waitFor(m, () => {
      if (existsSync(confirmationFile)) confirmedAt ??= { text: read(confirmationFile), mtimeMs: statSync(confirmationFile).mtimeMs };
      const said = read(progressFile);
      if (said) words.add(said);
      return read(result) === 'OK\n';
    }, 'OK once the new launcher showed its page', PAGE_BOUND_MS);
    const now = await launcherShowing(m, launchers.newer.version);
    const startMs = startedAtMs(now);
    const okAfterMs = Math.round(statSync(result).mtimeMs - startMs);
    for (const said of words) assert.match(said, new RegExp(`^${now} (starting|setting-up|set-up|running) \\d+\n$`));
    let confirmedLine = '';
    if (confirmedAt?.text) {
      assert.equal(confirmedAt.text, `${now} ${launchers.newer.version}\n`, 'the launcher that confirmed is the one that runs');
      const afterStartMs = Math.round(confirmedAt.mtimeMs - startMs);
      confirmedLine = `the new launcher confirmed its first screen ${afterStartMs} ms after its start, ${(afterStartMs / SILENCE_BOUND_MS).toFixed(3)} of the ${SILENCE_BOUND_MS} ms bound on silence; `;
    }
    figures.confirmation = `${confirmedLine}the updater wrote OK ${okAfterMs} ms after that start (${(okAfterMs / SILENCE_BOUND_MS).toFixed(3)} of that bound); ${words.size} of its words on its way seen`;
    assert.equal(sha256(m.exe), sha256(launchers.newer.path), 'the new launcher is in place');
    // The new launcher reads the outcome when it first checks for updates, and holds nothing.
    await waitFor(m, () => logOf(m).includes('update.result OK'), 'the outcome in the new launcher\'s log', STEP_MS);
    assert.ok(!logOf(m).some((l) => l.startsWith('update.held')), logOf(m).join('\n'));
    assert.deepEqual(stateFiles(m), before, 'settings and sign-in byte for byte');
    assert.ok(running(now));

    // Only the backup stays: the archive and the staged copy are gone once the new one is kept.
    const sets = readdirSync(m.data).filter((n) => /^(update-stage-|before-update-|launcher-update\.)/.test(n));
    assert.equal(sets.length, 1, sets.join(' '));
    assert.match(sets[0], /^before-update-/);
    assert.equal(sha256(join(m.data, sets[0], LAUNCHER)), sha256(launchers.current.path), 'the old launcher is kept aside');
    assert.deepEqual(readdirSync(m.install).filter((n) => n !== UPDATE_LOCK), [LAUNCHER], 'nothing of the updater stays in the install folder');
    endMachine(m);
  });

  test('a launcher the player renamed is the one replaced, and updates once', { timeout: JOURNEY_MS }, async () => {
    const m = await machine('renamed', { archive: archives.good, launcherName: 'ombrevale' });
    const old = startLauncher(m);
    assert.deepEqual(await ended(m, old), { code: 0, signal: null }, 'the old launcher hands over and ends');
    await waitFor(m, () => read(join(m.data, 'update-result.txt')) === 'OK\n', 'OK once the new launcher showed its page', STEP_MS);
    const now = await launcherShowing(m, launchers.newer.version, STEP_MS);
    assert.equal(readlinkSync(`/proc/${now}/exe`), m.exe, 'the renamed file runs the new version');
    assert.equal(sha256(m.exe), sha256(launchers.newer.path));
    assert.deepEqual(readdirSync(m.install).filter((n) => n !== UPDATE_LOCK), ['ombrevale'], 'no second launcher beside it');
    // Its own check finds it current: nothing is fetched again.
    await checkRan(m, 0, looksAfterDownload);
    assert.equal(requests(m, 'GET /v1/launcher/file'), 1, 'downloaded once');
    assert.deepEqual(programsUnder(m.install), [now], 'the window stays open');
    endMachine(m);
  });

  test('a folder the player cannot write: no updater, the launcher stays open, and it does not try that version again', { timeout: JOURNEY_MS }, async () => {
    const m = await machine('read-only', { archive: archives.good, writable: false });
    const first = startLauncher(m);
    await waitFor(m, () => logOf(m).includes('update.install_folder_not_writable'), 'the reason in the log', STEP_MS);
    // The hold is logged just after the reason.
    await waitFor(m, () => logOf(m).includes(`update.held ${launchers.newer.version}`), 'the version held back', STEP_MS);
    assert.ok(running(first.pid), 'the launcher stays open');
    assert.equal(requests(m, 'GET /v1/launcher/file'), 0, 'nothing downloaded');
    const left = readdirSync(m.data);
    assert.ok(!left.includes('launcher-update.zip') && !left.includes('update-native.sh'), left.join(' '));
    assert.deepEqual(programsUnder(m.install), [first.pid], 'one launcher, and no updater started it again');

    // Closed and opened again by the player: the automatic check leaves that version alone.
    stop(first.pid);
    await ended(m, first, STEP_MS);
    const checks = requests(m, 'GET /v1/launcher/latest');
    const second = startLauncher(m);
    await checkRan(m, checks);
    assert.ok(running(second.pid), 'the launcher stays open');
    assert.equal(requests(m, 'GET /v1/launcher/file'), 0, 'nothing downloaded');
    assert.equal(logOf(m).filter((l) => l === 'update.install_folder_not_writable').length, 1, logOf(m).join('\n'));
    assert.equal(logOf(m).filter((l) => l === 'launcher.started').length, 2);
    endMachine(m);
  });

  for (const [name, archive, outcome] of [
    ['an archive that is not a ZIP', () => archives.notZip, /^(?!OK\n).+\n$/],
    ['a new launcher that cannot start', () => archives.cutOff, /^The new launcher ended before it showed its page \(exit status \d+\)\. The previous launcher was put back\.\n$/],
  ]) {
    test(`${name}: the old launcher is back in place and running, the outcome says why, and that version is not tried again`, { timeout: JOURNEY_MS }, async () => {
      const m = await machine(name.replaceAll(' ', '-'), { archive: archive() });
      const old = startLauncher(m);
      assert.deepEqual(await ended(m, old), { code: 0, signal: null }, 'the old launcher hands over and ends');
      const back = await launcherShowing(m, launchers.current.version);
      const result = read(join(m.data, 'update-result.txt'));
      assert.match(result, outcome);
      assert.equal(sha256(m.exe), sha256(launchers.current.path), 'the old launcher is in place');
      // It read the outcome at its start.
      await waitFor(m, () => logOf(m).includes(`update.held ${launchers.newer.version}`), 'the version held back', STEP_MS);
      const logged = logOf(m).find((l) => l.startsWith('update.result '));
      assert.ok(logged && result.startsWith(logged.slice('update.result '.length)), logOf(m).join('\n'));

      await checkRan(m, 0, looksAfterDownload);
      assert.equal(requests(m, 'GET /v1/launcher/file'), 1, 'downloaded once, not again');
      assert.deepEqual(programsUnder(m.install), [back], 'the old launcher still runs');
      // The failed attempt took its staged copy, the archive and its backup with it.
      const left = readdirSync(m.data).filter((n) => /^(update-stage-|before-update-|launcher-update\.zip$)/.test(n));
      assert.deepEqual(left, []);
      endMachine(m);
    });
  }

  test('two launchers on one data folder, and a third opened during the hand-over: one update, one download, nothing held', { timeout: JOURNEY_MS }, async () => {
    const m = await machine('two-launchers', { archive: archives.good });
    const pair = [startLauncher(m), startLauncher(m)];
    // Both check 15 s after they start; the one that has the update turn hands over.
    const winner = await waitFor(m, () => pair.find((l) => l.how), 'one of the two launchers to hand over and end', STEP_MS);
    const third = startLauncher(m);
    const other = pair.find((l) => l !== winner);
    await waitFor(m, () => read(join(m.data, 'update-result.txt')) === 'OK\n', 'the one update to be kept', STEP_MS);
    const updated = await launcherShowing(m, launchers.newer.version);
    // The new launcher reads the outcome at its first check, or the third at its own; once.
    await waitFor(m, () => logOf(m).includes('update.result OK'), 'the outcome in the log', STEP_MS);
    // The new launcher and the third both look after the download (the other may too).
    await checkRan(m, 1, looksAfterDownload);
    assert.equal(requests(m, 'GET /v1/launcher/file'), 1, 'one download');
    // The launcher's update (the modded client's install, which fails here without a game
    // folder, logs its own failure).
    const updates = logOf(m).filter((l) => l.startsWith('update.') && !l.startsWith('update.client_failed '));
    assert.deepEqual(updates, ['update.result OK'], logOf(m).join('\n'));
    // One update kept: its backup, and neither its staged copy nor its archive.
    assert.deepEqual(
      readdirSync(m.data).filter((n) => /^(update-stage-|before-update-|launcher-update\.)/.test(n)).map((n) => n.replace(/\d.*/, '')),
      ['before-update-'],
    );
    // The window left open and the one opened meanwhile stay; no second updater ended them.
    assert.ok(running(other.pid), 'the other window stays open');
    assert.ok(running(third.pid), 'the window opened during the hand-over stays open');
    assert.ok(running(updated));
    endMachine(m);
  });

  test('a stalled download: the launcher gives up after 30 s without a byte and stays open', { timeout: JOURNEY_MS }, async () => {
    const m = await machine('stalled', { archive: archives.good, service: ['--stall-after', '65536'] });
    const launcher = startLauncher(m);
    const left = await waitFor(
      m,
      () => (read(m.requests) ?? '').match(/^LEFT \/v1\/launcher\/file after 65536 bytes, (\d+) ms$/m),
      'the launcher to give up on the stalled download',
      STEP_MS,
    );
    // The service's own measure, from before its first byte to when it saw the launcher leave:
    // never less than the limit (the launcher counts silence only from after the last byte it
    // read), and later by however late a busy machine let the service look.
    const waited = Number(left[1]);
    assert.ok(waited >= STALL_LIMIT_MS && waited < STALL_LIMIT_MS + 20000, `gave up after ${waited} ms`);
    // The failure is logged with its reason, once.
    const failed = `update.failed ${launchers.newer.version}: `;
    await waitFor(m, () => logOf(m).some((l) => l.startsWith(failed)), 'the failed download in the log', STEP_MS);
    await new Promise((done) => setTimeout(done, 1000));
    assert.equal(logOf(m).filter((l) => l.startsWith(failed)).length, 1, logOf(m).join('\n'));
    assert.ok(running(launcher.pid), 'the launcher stays open');
    assert.ok(!existsSync(join(m.data, 'launcher-update.zip')));
    assert.ok(!readdirSync(m.data).some((n) => n.startsWith('bridge-') && existsSync(join(m.data, n, 'stop'))), 'the engine was not stopped');
    endMachine(m);
  });

  test('a slow download that keeps moving finishes, longer than the stall limit, and hands over', { timeout: JOURNEY_MS }, async () => {
    // The archive in 80 pieces half a second apart: about 40 s in all.
    const size = readFileSync(archives.good).length;
    const piece = Math.ceil(size / 80);
    const m = await machine('slow', { archive: archives.good, service: ['--pace', String(piece), '500'] });
    const old = startLauncher(m);
    // Bounds for a loaded machine: they end a journey that failed, and time nothing. The
    // launcher hands over only with the whole archive, so the hand-over shows that it arrived;
    // how long it took is the service's own measure, from its first byte to its last.
    assert.deepEqual(await ended(m, old), { code: 0, signal: null });
    const sent = (read(m.requests) ?? '').match(/^SENT \/v1\/launcher\/file \d+ bytes, (\d+) ms$/m);
    assert.ok(sent, read(m.requests));
    const took = Number(sent[1]);
    assert.ok(took > STALL_LIMIT_MS, `the download took ${took} ms`);
    await launcherShowing(m, launchers.newer.version, STEP_MS);
    await waitFor(m, () => read(join(m.data, 'update-result.txt')) === 'OK\n', 'OK once the new launcher kept running', STEP_MS);
    endMachine(m);
  });

  test('an updater killed on its way (kill -9): the old launcher tries the version once more, holds it when that run is killed too, and what each left goes', { timeout: JOURNEY_MS }, async () => {
    const m = await machine('killed', { archive: archives.good, hold: 'before-name' });
    const first = await killUpdaterOnItsWay(m, startLauncher(m), 1);
    // Killed where a logout or an out-of-memory kill may stop it: the new launcher confirmed from
    // the updater's folder in the install folder, the launcher's name not yet taken. The archive
    // and the staged copy went before the new launcher started.
    assert.equal(sha256(m.exe), sha256(launchers.current.path), 'the old launcher is in place, intact');
    assert.equal(first.work.length, 1, first.work.join(' '));
    assert.deepEqual(first.copies.map((n) => n.replace(/\d.*/, '')), ['before-update-']);
    assert.ok(!existsSync(join(m.data, 'launcher-update.zip')));

    // The player opens the launcher again: its check tries once more, what the killed run left
    // gone first.
    const second = await killUpdaterOnItsWay(m, startLauncher(m), 2);
    assert.equal(requests(m, 'GET /v1/launcher/file'), 2, 'fetched once more');
    assert.ok(logOf(m).includes('update.result_missing'), logOf(m).join('\n'));
    assert.ok(!logOf(m).some((l) => l.startsWith('update.held')), logOf(m).join('\n'));
    assert.equal(second.work.length, 1, second.work.join(' '));
    assert.ok(!second.work.includes(first.work[0]), 'the first run\'s folder is gone from the install folder');
    assert.equal(second.copies.filter((n) => first.copies.includes(n)).length, 0, `${first.copies} / ${second.copies}`);

    // Killed again: the next start holds the version and fetches it no more; nothing of either
    // run stays.
    const checks = requests(m, 'GET /v1/launcher/latest');
    const third = startLauncher(m);
    await waitFor(m, () => logOf(m).includes(`update.held ${launchers.newer.version}`), 'the version held back', STEP_MS);
    await waitFor(m, () => leftovers(m).length === 0, 'what the killed runs left to go', STEP_MS);
    await checkRan(m, checks);
    assert.equal(requests(m, 'GET /v1/launcher/file'), 2, 'not fetched again');
    assert.ok(running(third.pid), 'the launcher stays open');
    assert.equal(sha256(m.exe), sha256(launchers.current.path));
    endMachine(m);
  });

  // A logout kills the updater with the new launcher at any moment of its trial: the next start
  // of the launcher's name opens the window, and that launcher settles what was left.
  test('a new launcher that crashes at start, its updater killed as it starts the old one again: the launcher\'s name opens the old window, which holds the version', { timeout: JOURNEY_MS }, async () => {
    const m = await machine('crash-killed', { archive: archives.crashing, hold: 'old-start' });
    await killUpdaterOnItsWay(m, startLauncher(m), 1);
    assert.equal(sha256(m.exe), sha256(launchers.current.path), 'the old launcher is at its name, intact');
    assert.match(read(join(m.data, 'update-result.txt')) ?? '', /^The new launcher ended before it showed its page \(exit status 139\)\./);
    const again = startLauncher(m);
    await launcherShowing(m, launchers.current.version);
    await waitFor(m, () => logOf(m).includes(`update.held ${launchers.newer.version}`), 'the version held back', STEP_MS);
    await checkRan(m, 0, looksAfterDownload);
    assert.equal(requests(m, 'GET /v1/launcher/file'), 1, 'not fetched again');
    assert.deepEqual(leftovers(m), []);
    assert.ok(running(again.pid));
    endMachine(m);
  });

  test('a new launcher that never says it shows its page, killed with its updater while it waits: the launcher\'s name opens the old window, which tries once more and then holds the version', { timeout: JOURNEY_MS }, async () => {
    const m = await machine('never-confirms', { archive: archives.neverConfirms, env: WAITING_UPDATER });
    const old = startLauncher(m);
    assert.deepEqual(await ended(m, old), { code: 0, signal: null }, 'the old launcher hands over and ends');
    // It runs from the updater's folder, and never confirms.
    const trial = await waitFor(m, () => programsUnder(`${m.install}/`)[0], 'the new launcher on trial', STEP_MS);
    assert.equal(sha256(m.exe), sha256(launchers.current.path), 'the launcher\'s name holds the old launcher meanwhile');
    const updater = await waitFor(m, () => updaterOf(m), 'its updater', STEP_MS);
    await killUpdate(m, updater);
    assert.ok(!running(trial));
    assert.equal(sha256(m.exe), sha256(launchers.current.path));

    // The second try's updater gives the new launcher up after 20 s rather than 60.
    m.env = { OV_UPDATE_CONFIRM_WAIT_SECONDS: '20' };
    const again = startLauncher(m);
    await launcherShowing(m, launchers.current.version);
    // Its check tries once more, what the killed run left gone first; that run's updater gives
    // the new launcher up, starts the old one again, and the version is held.
    await waitFor(m, () => logOf(m).includes(`update.held ${launchers.newer.version}`), 'the version held back', STEP_MS);
    assert.equal(requests(m, 'GET /v1/launcher/file'), 2, 'fetched once more');
    assert.ok(logOf(m).includes('update.result_missing'), logOf(m).join('\n'));
    assert.deepEqual(await ended(m, again), { code: 0, signal: null }, 'the launcher handed over again');
    const back = await launcherShowing(m, launchers.current.version);
    assert.match(read(join(m.data, 'update-result.txt')) ?? '', /^The new launcher did not show its page within 20 seconds\./);
    assert.equal(sha256(m.exe), sha256(launchers.current.path));
    assert.deepEqual(leftovers(m), []);
    assert.deepEqual(programsUnder(m.install), [back], 'nothing of the new build runs');
    endMachine(m);
  });

  // A logout's SIGTERM, or the player's kill, ends the new launcher on trial (a real signal to
  // the real launcher, whose page here never says it shows): no failed build. The updater records
  // why and does not open the old window against that; the player's next start tries the version
  // once more, and when that try is ended the same way the version is held.
  test('a new launcher ended from outside before it showed its page: the old window is not opened, the next start tries it once more, and a second such end holds it', { timeout: JOURNEY_MS }, async () => {
    const m = await machine('ended-from-outside', { archive: archives.neverConfirms, env: WAITING_UPDATER });
    const result = join(m.data, 'update-result.txt');
    const endedFromOutside = /^The new launcher was ended from outside before it showed its page \(exit status 143\)\. The previous launcher was put back\.\n$/;
    for (const nth of [1, 2]) {
      const old = startLauncher(m);
      assert.deepEqual(await ended(m, old), { code: 0, signal: null }, `the launcher hands over and ends (${nth})`);
      const trial = await waitFor(m, () => programsUnder(`${m.install}/`)[0], `the new launcher on trial (${nth})`, STEP_MS);
      const updater = await waitFor(m, () => updaterOf(m), `its updater (${nth})`, STEP_MS);
      process.kill(trial, 'SIGTERM');
      await waitFor(m, () => !running(updater) && !running(trial), `the updater to end (${nth})`, STEP_MS);
      assert.match(read(result) ?? '', endedFromOutside);
      assert.equal(sha256(m.exe), sha256(launchers.current.path), 'the old launcher is at its name');
      // The updater has ended without opening the old window.
      assert.deepEqual(programsUnder(m.install), [], 'no launcher opened against the player');
      assert.deepEqual(leftovers(m, false), []);
      assert.equal(requests(m, 'GET /v1/launcher/file'), nth, `fetched ${nth} times`);
    }
    assert.ok(!logOf(m).some((l) => l.startsWith('update.held')), logOf(m).join('\n'));
    // The next start reads the second end, and holds the version.
    const checks = requests(m, 'GET /v1/launcher/latest');
    const third = startLauncher(m);
    await launcherShowing(m, launchers.current.version);
    await waitFor(m, () => logOf(m).includes(`update.held ${launchers.newer.version}`), 'the version held back', STEP_MS);
    await checkRan(m, checks);
    assert.equal(requests(m, 'GET /v1/launcher/file'), 2, 'not fetched again');
    assert.equal(logOf(m).filter((l) => endedFromOutside.test(`${l.slice('update.result '.length)}\n`)).length, 2, logOf(m).join('\n'));
    assert.ok(running(third.pid));
    endMachine(m);
  });

  // A release whose page script fails at start: its page loads and never says it is shown. Its
  // launcher says it is on its way for 30 s after the page loaded, then falls silent, and the
  // updater gives it up within its bound on silence (20 s here) rather than its bound of 600 s
  // for a page on its way: the old window comes back and holds the version.
  test('a new launcher whose page loads and never shows: given up within the bounds, the old window back, the version held', { timeout: JOURNEY_MS }, async () => {
    const silence = 20;
    const m = await machine('never-shows', { archive: archives.neverShows, env: { OV_UPDATE_CONFIRM_WAIT_SECONDS: String(silence) } });
    const old = startLauncher(m);
    assert.deepEqual(await ended(m, old), { code: 0, signal: null }, 'the old launcher hands over and ends');
    const trial = await waitFor(m, () => programsUnder(`${m.install}/`)[0], 'the new launcher on trial', STEP_MS);
    const trialStarted = startedAtMs(trial);
    await waitFor(m, () => titles(trial).some((t) => t.includes(launchers.newer.version)), 'the new launcher\'s window', STEP_MS);
    const shownAt = Date.now();
    await waitFor(m, () => !running(trial), 'the new launcher given up', STEP_MS);
    const givenUp = Date.now();
    const back = await launcherShowing(m, launchers.current.version);
    assert.match(read(join(m.data, 'update-result.txt')) ?? '', new RegExp(`^The new launcher said nothing for ${silence} seconds before it showed its page\\.`));
    // Its window showed its page loading; from there the launcher is given up after the 30 s it
    // says it is on its way and the updater's bound on silence, with a few seconds for its load.
    const bound = SHOWN_BOUND_MS + silence * 1000;
    assert.ok(givenUp - shownAt <= bound + 60000, `given up ${givenUp - shownAt} ms after its window showed (bound ${bound} ms)`);
    assert.ok(givenUp - trialStarted < PAGE_BOUND_MS / 2, `given up ${givenUp - trialStarted} ms after its start`);
    figures.neverShows = `a page that never shows given up ${givenUp - shownAt} ms after its window showed, ${((givenUp - shownAt) / bound).toFixed(2)} of the 30 s and ${silence} s bounds`;
    await waitFor(m, () => logOf(m).includes(`update.held ${launchers.newer.version}`), 'the version held back', STEP_MS);
    assert.equal(sha256(m.exe), sha256(launchers.current.path));
    assert.deepEqual(leftovers(m), []);
    assert.deepEqual(programsUnder(m.install), [back], 'nothing of the new build runs');
    endMachine(m);
  });

  // The player closes the new launcher's window before its page showed (its page never shows):
  // an end from outside. The old window is not opened against that; the player's next start
  // tries the version once more, and the second close holds it.
  test('a new launcher whose window the player closed before its page showed, twice: tried once more, then held', { timeout: JOURNEY_MS }, async () => {
    const m = await machine('closed-twice', { archive: archives.neverShows });
    const result = join(m.data, 'update-result.txt');
    const closed = /^The new launcher's window was closed before it showed its page\. The previous launcher was put back\.\n$/;
    for (const nth of [1, 2]) {
      const old = startLauncher(m);
      assert.deepEqual(await ended(m, old), { code: 0, signal: null }, `the launcher hands over and ends (${nth})`);
      const trial = await waitFor(m, () => programsUnder(`${m.install}/`)[0], `the new launcher on trial (${nth})`, STEP_MS);
      const updater = await waitFor(m, () => updaterOf(m), `its updater (${nth})`, STEP_MS);
      const window = await waitFor(m, () => windowsOf(trial)[0], `the new launcher's window (${nth})`, STEP_MS);
      // As the desktop's close button does.
      const close = spawnSync(join(build, 'close_window'), [window], { env: { PATH: process.env.PATH, DISPLAY: display }, encoding: 'utf8' });
      assert.equal(close.status, 0, close.stderr);
      await waitFor(m, () => !running(updater) && !running(trial), `the updater to end (${nth})`, STEP_MS);
      assert.match(read(result) ?? '', closed);
      assert.equal(sha256(m.exe), sha256(launchers.current.path), 'the old launcher is at its name');
      assert.deepEqual(programsUnder(m.install), [], 'no launcher opened against the player');
      assert.deepEqual(leftovers(m, false), []);
      assert.equal(requests(m, 'GET /v1/launcher/file'), nth, `fetched ${nth} times`);
    }
    assert.ok(!logOf(m).some((l) => l.startsWith('update.held')), logOf(m).join('\n'));
    // The next start reads the second close, and holds the version.
    const checks = requests(m, 'GET /v1/launcher/latest');
    const third = startLauncher(m);
    await launcherShowing(m, launchers.current.version);
    await waitFor(m, () => logOf(m).includes(`update.held ${launchers.newer.version}`), 'the version held back', STEP_MS);
    await checkRan(m, checks);
    assert.equal(requests(m, 'GET /v1/launcher/file'), 2, 'not fetched again');
    assert.ok(running(third.pid));
    endMachine(m);
  });

  test('a new launcher killed with its updater once it took the launcher\'s name: the name opens the new window, and what the update left goes', { timeout: JOURNEY_MS }, async () => {
    const m = await machine('killed-named', { archive: archives.good, hold: 'after-name' });
    await killUpdaterOnItsWay(m, startLauncher(m), 1);
    assert.equal(sha256(m.exe), sha256(launchers.newer.path), 'the new launcher, which showed its page, is at the name');
    const now = startLauncher(m);
    await launcherShowing(m, launchers.newer.version);
    await waitFor(m, () => logOf(m).includes('update.result_missing'), 'the missing outcome read', STEP_MS);
    await waitFor(m, () => leftovers(m, false).length === 0, 'what the killed run left to go', STEP_MS);
    assert.ok(!logOf(m).some((l) => l.startsWith('update.held')), logOf(m).join('\n'));
    assert.ok(running(now.pid));
    // Only the backup of the old launcher stays.
    assert.deepEqual(readdirSync(m.data).filter((n) => n.startsWith('before-update-')).length, 1);
    endMachine(m);
  });

  test('a folder a killed updater left in a nearly full install folder: the next check removes it, fetches and hands over', { timeout: JOURNEY_MS }, async (t) => {
    const launcherBytes = statSync(launchers.newer.path).size;
    // Room for the launcher and the killed run's copy of the new one, and less than the new
    // launcher needs beside them.
    const m = await machine('small-install', { archive: archives.good, installDisk: Math.ceil(launcherBytes * 2.5) });
    if (!m.installMounted) {
      t.skip('this machine lets no test mount a small file system');
      return;
    }
    const killed = join(m.install, `${WORK_PREFIX}k1LLed0n`);
    mkdirSync(killed, { mode: 0o700 });
    copyFileSync(launchers.newer.path, join(killed, 'new'));
    giveTo(account, killed);
    const free = () => {
      const fs = statfsSync(m.install);
      return fs.bavail * fs.bsize;
    };
    assert.ok(free() < launcherBytes + (1 << 20), `${free()} bytes free`);
    const old = startLauncher(m);
    assert.deepEqual(await ended(m, old), { code: 0, signal: null }, 'the old launcher hands over and ends');
    await waitFor(m, () => read(join(m.data, 'update-result.txt')) === 'OK\n', 'OK once the new launcher showed its page', STEP_MS);
    await launcherShowing(m, launchers.newer.version);
    assert.ok(!logOf(m).some((l) => l.startsWith('update.no_room')), logOf(m).join('\n'));
    assert.deepEqual(readdirSync(m.install).filter((n) => n !== UPDATE_LOCK), [LAUNCHER], 'nothing of either updater stays');
    endMachine(m);
  });
});

// The updater's folders in the install folder, and the staging folders and the archive in the
// data folder, and a backup of the launcher unless `backups` is false.
function leftovers(m, backups = true) {
  return [
    ...readdirSync(m.install).filter((n) => n.startsWith(WORK_PREFIX)),
    ...readdirSync(m.data).filter((n) => /^(update-stage-|launcher-update\.zip$)/.test(n) || (backups && n.startsWith('before-update-'))),
  ];
}

// The updater at work for machine m: its process, started in a session of its own.
function updaterOf(m) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const args = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
      if (args.includes(join(m.data, 'update-native.sh')) && running(name)) return Number(name);
    } catch {
      // ended meanwhile
    }
  }
  return undefined;
}

// A logout: a real kill -9 of the updater's process group and of every program running from the
// install folder (the new launcher, in a session of its own), waited for until none runs.
async function killUpdate(m, updater) {
  process.kill(-updater, 'SIGKILL');
  const killed = programsUnder(m.install);
  for (const pid of killed) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {
      stop(pid);
    }
  }
  // A killed process lets go of its program before it has ended: each one killed is waited for
  // itself, not only for its program's name to go.
  await until(
    () => !running(updater) && killed.every((pid) => !running(pid)) && programsUnder(m.install).length === 0,
    `updater ${updater} and the programs of the install folder to be gone`,
    STEP_MS,
    () => [updater, ...killed, ...programsUnder(m.install)].map(processState).join('\n'),
  );
}

// The launcher hands over and ends; its updater reaches the moment where the machine holds it
// (`hold`), and is killed there with the new launcher. Answers what it left: its folders in the
// install folder and in the data folder.
async function killUpdaterOnItsWay(m, launcher, nth) {
  assert.deepEqual(await ended(m, launcher), { code: 0, signal: null }, 'the launcher hands over and ends');
  const updater = await waitFor(
    m,
    () => Number((read(join(m.held, 'pids')) ?? '').split('\n').filter(Boolean)[nth - 1]),
    `updater ${nth} to reach the moment it is held at`,
    STEP_MS,
  );
  await killUpdate(m, updater);
  return {
    work: readdirSync(m.install).filter((n) => n.startsWith(WORK_PREFIX)),
    copies: readdirSync(m.data).filter((n) => /^(update-stage-|before-update-)/.test(n)).sort(),
  };
}
