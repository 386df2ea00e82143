// An account of its own for the launchers of the journeys whose outcome hinges on "is the game
// running": the launcher counts only its own account's processes, so under an account made for
// the run no other program on the machine (a game, or a program named like it under the test's
// own account) changes what it sees. One account per journeys file, made on first use and
// removed when the file's journeys end, also when they fail or the run is stopped; an account
// left by a run that was killed outright is removed by the next.
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, copyFileSync, cpSync, lchownSync, lstatSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';

// ov-e2e-<pid of the journeys file>-<six hex digits>: at most 32 characters, as useradd wants.
const NAME = /^ov-e2e-(\d+)-[0-9a-f]{6}$/;

let account;
const copies = [];
const installed = new Map();

// The processes of an account, by process id.
function processesOf(uid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const status = readFileSync(`/proc/${name}/status`, 'utf8');
      if (Number(/^Uid:\s+(\d+)/m.exec(status)?.[1]) === uid && !/^State:\s+Z/m.test(status)) out.push(Number(name));
    } catch {
      // ended meanwhile
    }
  }
  return out;
}

// Ends every process of the account, each by its id, and waits (bounded, for a busy machine's
// sake by a minute) until none is left: the account cannot be removed while one runs.
function endProcessesOf(uid) {
  for (const end = Date.now() + 60_000; Date.now() < end; ) {
    const left = processesOf(uid);
    if (left.length === 0) return;
    for (const pid of left) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    spawnSync('sleep', ['0.1']);
  }
}

function deleteAccount(name, uid) {
  endProcessesOf(uid);
  spawnSync('userdel', [name], { stdio: 'ignore' });
  spawnSync('groupdel', [name], { stdio: 'ignore' });
}

function running(pid) {
  try {
    statSync(`/proc/${pid}`);
    return true;
  } catch {
    return false;
  }
}

// Accounts of earlier runs whose journeys file no longer runs and that run no process.
function removeLeftAccounts() {
  let passwd = '';
  try {
    passwd = readFileSync('/etc/passwd', 'utf8');
  } catch {
    return;
  }
  for (const line of passwd.split('\n')) {
    const [name, , uid] = line.split(':');
    const made = NAME.exec(name ?? '');
    if (made && !running(Number(made[1])) && processesOf(Number(uid)).length === 0) deleteAccount(name, Number(uid));
  }
}

export function removeOwnAccount() {
  installed.clear();
  for (const folder of copies.splice(0)) rmSync(folder, { recursive: true, force: true });
  if (!account) return;
  const { name, uid } = account;
  account = undefined;
  deleteAccount(name, uid);
}

/** The journeys file's own account, { name, uid, gid }, made on first use. */
export function ownAccount() {
  if (account) return account;
  removeLeftAccounts();
  const name = `ov-e2e-${process.pid}-${randomBytes(3).toString('hex')}`;
  const made = spawnSync('useradd', ['--system', '--user-group', '--no-create-home', '--home-dir', '/nonexistent', '--shell', '/usr/sbin/nologin', name], {
    encoding: 'utf8',
  });
  if (made.status !== 0) throw new Error(`useradd ${name} failed (status ${made.status}): ${made.stderr}`);
  const id = (flag) => Number(spawnSync('id', [flag, name], { encoding: 'utf8' }).stdout.trim());
  account = { name, uid: id('-u'), gid: id('-g') };
  process.once('exit', removeOwnAccount);
  for (const [signal, code] of [['SIGINT', 130], ['SIGTERM', 143], ['SIGHUP', 129]]) {
    process.once(signal, () => {
      removeOwnAccount();
      process.exit(code);
    });
  }
  return account;
}

/** Gives folders, with everything in them, to the account (no link followed); each folder itself
 * the account's alone (0700), as the launcher wants its own folders. */
export function giveTo({ uid, gid }, ...folders) {
  const walk = (path) => {
    lchownSync(path, uid, gid);
    const st = lstatSync(path);
    if (!st.isDirectory()) return;
    for (const name of readdirSync(path)) walk(join(path, name));
  };
  for (const folder of folders) {
    walk(folder);
    chmodSync(folder, 0o700);
  }
}

/** The command that runs `program` with `args` as the account, its own group only. */
export function asAccount({ uid, gid }, program, args = []) {
  return ['setpriv', [`--reuid=${uid}`, `--regid=${gid}`, '--clear-groups', '--', program, ...args]];
}

// Whether every account may reach the file: each folder on its way searchable by others, the
// file readable (and, for a program, runnable) by them.
function reachable(path, program) {
  try {
    for (let at = dirname(path); ; at = dirname(at)) {
      if ((statSync(at).mode & 0o001) === 0) return false;
      if (at === dirname(at)) break;
    }
    const mode = statSync(path).mode;
    return (mode & 0o004) !== 0 && (!program || (mode & 0o001) !== 0);
  } catch {
    return false;
  }
}

/** A path of the program (or folder) that the account can reach: the path itself when every
 * account can, else a copy in a folder every account can read (a checkout under /root, say). */
export function reachableCopy(path, { program = false, folder = false } = {}) {
  if (reachable(folder ? join(path, 'index.html') : path, program)) return path;
  const into = mkdtempSync(join(tmpdir(), 'ov-e2e-programs-'));
  chmodSync(into, 0o755);
  copies.push(into);
  const copy = join(into, path.split('/').pop());
  if (folder) {
    cpSync(path, copy, { recursive: true });
    spawnSync('chmod', ['-R', 'a+rX', copy]);
  } else {
    copyFileSync(path, copy);
    chmodSync(copy, program ? 0o755 : 0o644);
  }
  return copy;
}

/** A copy of a program in a folder of the account's own, as a player's launcher lies in a folder
 * the player can write (its update check looks whether it could replace it there); one per
 * program and journeys file. */
export function installedFor({ uid, gid }, path) {
  if (installed.has(path)) return installed.get(path);
  const into = mkdtempSync(join(tmpdir(), 'ov-e2e-install-'));
  copies.push(into);
  const copy = join(into, basename(path));
  copyFileSync(path, copy);
  chmodSync(copy, 0o755);
  chmodSync(into, 0o755);
  lchownSync(copy, uid, gid);
  lchownSync(into, uid, gid);
  installed.set(path, copy);
  return copy;
}

// The game's process names, as the launcher tells them (the last part of argv[0] when it ends in
// .exe, as Proton shows the game, else the program's name), compared without letter case.
const GAME_NAMES = ['theisleclient-win64-shipping.exe', 'theisle-win64-shipping.exe', 'theisle.exe'];

/** Every process named like the game on the machine: its id, its account and its command. */
export function gameProcesses() {
  const out = [];
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
      const last = (args[0] ?? '').split(/[/\\]/).pop();
      const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const name = last.toLowerCase().endsWith('.exe') ? last : comm;
      if (!GAME_NAMES.includes(name.toLowerCase())) continue;
      const uid = /^Uid:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1];
      out.push(`pid ${pid} uid ${uid}: ${args.join(' ')}`);
    } catch {
      // ended meanwhile
    }
  }
  return out;
}

/** What a failed wait of a journey prints: its launcher.log, the service's request log and the
 * processes named like the game. */
export function journeyReport(launcherLog, requests) {
  const games = gameProcesses();
  return [
    '--- launcher.log',
    launcherLog ?? '(none)',
    "--- the service's requests",
    ...(requests.length > 0 ? requests : ['(none)']),
    '--- processes named like the game',
    ...(games.length > 0 ? games : ['(none)']),
  ].join('\n');
}
