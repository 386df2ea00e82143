import { describe, expect, it } from 'vitest';
import { guides } from '../../src/components/guides';
import { isUpToDate, LAUNCHER_VERSION } from '../../src/version';
import { groupDigits, oneDecimal, figureOrDash } from '../../src/screens/numbers';
import {
  carouselItem,
  carouselPicture,
  launchLabel,
  nextSlot,
  previousSlot,
  noticeParts,
  runningNotice,
} from '../../src/screens/playLogic';
import { scanView } from '../../src/screens/scanView';
import { UNCHECKED_SERVERS } from '../../src/serverStatus';
import { accountFigures, weekSeconds, hoursText, type SteamFacts } from '../../src/screens/steamAccount';
import {
  faqEntries,
  gpuDetail,
  serviceLook,
  systemSummary,
  toggleFaq,
} from '../../src/screens/supportLogic';

// A stand-in with the same shape as the page's size format, enough to see where sizes go.
const size = (bytes: unknown) => (typeof bytes === 'number' ? `${bytes} B` : '—');

describe('number texts', () => {
  it.each([
    [94.56, '94.6'],
    [0, '0.0'],
    [1.45, '1.5'],
    [0.05, '0.1'],
    [2, '2.0'],
    [5400 / 3600, '1.5'],
  ])('one decimal of %s is %s', (value, text) => {
    expect(oneDecimal(value)).toBe(text);
  });

  it.each([
    [12345, 'vi', '12.345'],
    [12345, 'en', '12,345'],
    [999, 'vi', '999'],
    [1234567, 'en', '1,234,567'],
    [0, 'vi', '0'],
  ])('groups %s in %s as %s', (value, language, text) => {
    expect(groupDigits(value, language)).toBe(text);
  });

  it.each([
    [0, '0'],
    [null, '—'],
    [undefined, '—'],
    [{ a: 1 }, '—'],
    [42, '42'],
  ])('player count %j shows %s', (value, text) => {
    expect(figureOrDash(value)).toBe(text);
  });
});

describe('launch button label', () => {
  const busy = (...keys: string[]) => new Set(keys);
  it.each([
    ['launch busy beats a running client', busy('launch'), { running: true, phase: 'entered' }, 'OPENING CLIENT…'],
    ['entered', busy(), { running: true, phase: 'entered' }, 'IN GAME'],
    ['starting', busy(), { running: true, phase: 'starting' }, 'OPENING CLIENT…'],
    ['connecting', busy(), { running: true, phase: 'connecting' }, 'CONNECTING…'],
    ['loading-hud', busy(), { running: true, phase: 'loading-hud' }, 'LOADING HUD…'],
    ['running without a record', busy(), { running: true, phase: 'running' }, 'CLIENT READY'],
    ['unknown phase', busy(), { running: true, phase: 'toString' }, 'CLIENT READY'],
    ['missing phase', busy(), { running: true }, 'CLIENT READY'],
    ['closed', busy(), { running: false, phase: 'entered' }, 'PLAY GAME'],
    ['steam check only', busy('steam-check'), { running: false, phase: 'closed' }, 'PLAY GAME'],
    ['no client yet', busy(), undefined, 'PLAY GAME'],
  ])('%s', (_name, keys, client, english) => {
    expect(launchLabel(keys, client)[1]).toBe(english);
  });

  it('uses one ellipsis character and Vietnamese pairs', () => {
    expect(launchLabel(new Set(['launch']), undefined)).toEqual(['ĐANG MỞ CLIENT…', 'OPENING CLIENT…']);
    expect(launchLabel(new Set(), { running: true, phase: 'loading-hud' })).toEqual(['ĐANG TẢI HUD…', 'LOADING HUD…']);
    expect(launchLabel(new Set(), {})[0]).toBe('CHƠI GAME');
  });

  it.each([
    [{ running: true, message: 'Client đã mở' }, ['Client đã mở', 'Client is running']],
    [{ running: true, message: 'Đã vào máy chủ.' }, ['Đã vào máy chủ.', 'Joined the server.']],
    [{ running: true, message: 'A message the page does not know' }, ['A message the page does not know', 'A message the page does not know']],
    [{ running: true, message: '' }, ['Client đã mở', 'Client is running']],
    [{ running: true, message: 7 }, ['Client đã mở', 'Client is running']],
  ])('running notice of %j', (client, pair) => {
    expect(runningNotice(client)).toEqual(pair);
  });
});

describe('noticeParts', () => {
  it.each([
    ['a sentence alone', 'Client đã mở', [{ text: 'Client đã mở', command: false }]],
    [
      'a command on a line of its own between sentences',
      'Why it is so. Run this:\n    chmod go-w /a b\nThen again.',
      [
        { text: 'Why it is so. Run this:', command: false },
        { text: 'chmod go-w /a b', command: true },
        { text: 'Then again.', command: false },
      ],
    ],
    [
      'a command last, and lines of a sentence joined',
      'One\nline.\n    umount /x',
      [
        { text: 'One line.', command: false },
        { text: 'umount /x', command: true },
      ],
    ],
  ])('%s', (_what, text, parts) => {
    expect(noticeParts(text)).toEqual(parts);
  });
});

describe('news carousel', () => {
  it('steps around three slots both ways', () => {
    expect([0, 1, 2].map(nextSlot)).toEqual([1, 2, 0]);
    expect([0, 1, 2].map(previousSlot)).toEqual([2, 0, 1]);
  });

  it.each([
    [['a', 'b', 'c', 'd'], ['a', 'b', 'c']],
    [['a', 'b'], ['a', 'b', 'a']],
    [['a'], ['a', 'a', 'a']],
    [[], [undefined, undefined, undefined]],
  ])('items %j fill the slots as %j', (news, shown) => {
    expect([0, 1, 2].map((slot) => carouselItem(news, slot))).toEqual(shown);
  });

  it('alternates the pictures by slot', () => {
    expect([0, 1, 2].map(carouselPicture)).toEqual([
      '/assets/vanilla.png',
      '/assets/modded.png',
      '/assets/vanilla.png',
    ]);
  });
});

describe('scan block', () => {
  const cases = [
    {
      name: 'first progress without a manifest',
      scan: { files: 0, bytes: 0 },
      scanning: true,
      heading: 'Scanning…',
      indeterminate: true,
      bar: 25,
      line: '',
      cancel: true,
    },
    {
      name: 'progress with a manifest of 200',
      scan: { files: 3, bytes: 10, total: 200, current: 'a/b.pak', verified: true },
      scanning: true,
      heading: 'Scanning…',
      indeterminate: false,
      bar: 1.5,
      line: 'a/b.pak',
      cancel: true,
    },
    {
      name: 'finished with a manifest',
      scan: { files: 12345, bytes: 2048, errors: [], issues: 2, passed: 12343, verified: true, cancelled: false, seconds: 3 },
      scanning: false,
      heading: 'Scan result',
      indeterminate: false,
      bar: 100,
      line: 'SHA-256 comparison: 12343 matched, 2 issues.',
      cancel: false,
    },
    {
      name: 'stopped with a manifest has no passed',
      scan: { files: 4, bytes: 1, errors: [], issues: 0, verified: true, cancelled: true },
      scanning: false,
      heading: 'Scan stopped',
      indeterminate: false,
      bar: 100,
      line: 'SHA-256 comparison: 0 matched, 0 issues.',
      cancel: false,
    },
    {
      name: 'finished without a manifest',
      scan: { files: 9, bytes: 1, errors: [], issues: 0, passed: 0, verified: false, cancelled: false },
      scanning: false,
      heading: 'Scan result',
      indeterminate: false,
      bar: 100,
      line: 'Readability checked. No reference manifest is available to verify integrity or repair files.',
      cancel: false,
    },
    {
      name: 'failed after some progress',
      scan: { files: 7, bytes: 70, total: null, current: 'x', verified: false },
      scanning: false,
      heading: 'Scan failed',
      indeterminate: false,
      bar: 0,
      line: 'The scan did not complete, so there is no result. See the error notice.',
      cancel: false,
    },
    {
      name: 'failed at once',
      scan: { files: 0, bytes: 0 },
      scanning: false,
      heading: 'Scan failed',
      indeterminate: false,
      bar: 0,
      line: 'The scan did not complete, so there is no result. See the error notice.',
      cancel: false,
    },
  ];

  it.each(cases)('$name', (c) => {
    const view = scanView(c.scan, c.scanning, 'en', size);
    expect(view.heading[1]).toBe(c.heading);
    expect(view.indeterminate).toBe(c.indeterminate);
    expect(view.barPercent).toBeCloseTo(c.bar, 9);
    expect(view.line[1]).toBe(c.line);
    expect(view.showCancel).toBe(c.cancel);
  });

  it('counts files with the language grouping and sizes through the format', () => {
    const scan = { files: 12345, bytes: 2048, errors: [], cancelled: false };
    expect(scanView(scan, false, 'vi', size).count[0]).toBe('12.345 file · 2048 B');
    expect(scanView(scan, false, 'en', size).count[1]).toBe('12,345 files · 2048 B');
  });

  // English counts one thing in the singular; Vietnamese words do not change with the count.
  it.each([
    [0, '0 file · 0 B', '0 files · 0 B', '0 matched, 0 issues.'],
    [1, '1 file · 0 B', '1 file · 0 B', '1 matched, 1 issue.'],
    [2, '2 file · 0 B', '2 files · 0 B', '2 matched, 2 issues.'],
  ])('counts %i in both languages', (n, vi, en, comparison) => {
    const scan = { files: n, bytes: 0, errors: [], cancelled: false, verified: true, passed: n, issues: n };
    expect(scanView(scan, false, 'vi', size).count).toEqual([vi, en]);
    expect(scanView(scan, false, 'en', size).line[1]).toBe(`SHA-256 comparison: ${comparison}`);
  });

  it('joins errors one a line and shows none for an empty list', () => {
    const base = { files: 2, bytes: 0, cancelled: false, verified: true, issues: 2 };
    expect(scanView({ ...base, errors: ['Hash mismatch: a', 'Missing / outside root: b'] }, false, 'en', size).errors).toBe(
      'Hash mismatch: a\nMissing / outside root: b',
    );
    expect(scanView({ ...base, errors: [] }, false, 'en', size).errors).toBeNull();
    // In Vietnamese the launcher's words are translated, the paths and the system's words kept.
    const errors = ['Hash mismatch: TheIsle/a.pak', 'Missing / outside root: b c', 'x.pak: No such file or directory (os error 2)'];
    expect(scanView({ ...base, errors }, false, 'vi', size).errors).toBe(
      'Mã SHA-256 không khớp: TheIsle/a.pak\nThiếu hoặc nằm ngoài thư mục game: b c\nx.pak: No such file or directory (os error 2)',
    );
  });

  it('keeps the Vietnamese texts', () => {
    const view = scanView({ files: 1, bytes: 0, errors: [], verified: true, passed: 1, issues: 0, cancelled: false }, false, 'vi', size);
    expect(view.heading[0]).toBe('Kết quả kiểm tra');
    expect(view.line[0]).toBe('Đã đối chiếu SHA-256: 1 file khớp, 0 vấn đề.');
  });
});

describe('Steam account figures', () => {
  const now = 1_800_000_000;
  const day = 86_400;
  const id = '76561198000000001';
  const signedIn = (sessions: unknown[]) => ({ authenticated: true, linked: true, id, name: 'Rex', sessions });

  it.each([
    ['started 6 d 23 h ago, 2 h long', now - (6 * day + 23 * 3600), 7200, 7200],
    ['started 7 d 1 h ago, 2 h long', now - (7 * day + 3600), 7200, 3600],
    ['ended 8 days ago', now - 8 * day - 7200, 7200, 0],
    ['started an hour ago', now - 3600, 1800, 1800],
  ])('this week counts %s', (_name, started, seconds, counted) => {
    expect(weekSeconds([{ started, seconds, steamId: id }], now)).toBe(counted);
  });

  it.each([
    ['no answer yet', { installed: false }],
    ['linked but not authenticated', { authenticated: false, linked: true, id }],
    ['authenticated but not linked', { authenticated: true, linked: false, id }],
    ['authenticated and linked without an id', { authenticated: true, linked: true, id: '' }],
    ['authenticated is only true-like', { authenticated: 1, linked: true, id }],
  ])('%s is not signed in and shows empty figures', (_name, steam) => {
    const figures = accountFigures(steam as SteamFacts, now, 'en');
    expect(figures).toEqual({ signedIn: false, name: '', id: '', sessionCount: '', observed: null, week: null, lastSeen: '' });
  });

  it('counts only the account sessions and takes the last one as received', () => {
    const sessions = [
      { steamId: id, started: now - 3 * day, seconds: 3600, lastSeen: 1_700_000_300 },
      { steamId: 'someone-else', started: now - day, seconds: 9999, lastSeen: 1_799_000_000 },
      { steamId: null, started: now - day, seconds: 9999, lastSeen: 1_799_000_000 },
      { steamId: id, started: now - 10 * day, seconds: 1800, lastSeen: 1_600_000_000 },
    ];
    const figures = accountFigures(signedIn(sessions), now, 'en');
    expect(figures.sessionCount).toBe('2');
    expect(figures.observed).toEqual(['1.5 giờ', '1.5 h']);
    expect(figures.week).toEqual(['1.0 giờ', '1.0 h']);
    expect(figures.lastSeen).toBe(new Date(1_600_000_000_000).toLocaleString('en-GB'));
    expect(accountFigures(signedIn(sessions), now, 'vi').lastSeen).toBe(
      new Date(1_600_000_000_000).toLocaleString('vi-VN'),
    );
  });

  it('signed in without sessions shows a zero count and empty times', () => {
    const figures = accountFigures({ ...signedIn([]), sessions: undefined }, now, 'en');
    expect(figures).toMatchObject({ signedIn: true, sessionCount: '0', observed: null, week: null, lastSeen: '', name: 'Rex' });
  });

  it('hours text uses a decimal point in both languages', () => {
    expect(hoursText(5400)).toEqual(['1.5 giờ', '1.5 h']);
  });
});

describe('support helpers', () => {
  it('the accordion opens one entry at a time', () => {
    let open: number | null = null;
    open = toggleFaq(open, 2);
    expect(open).toBe(2);
    open = toggleFaq(open, 0);
    expect(open).toBe(0);
    open = toggleFaq(open, 0);
    expect(open).toBeNull();
    expect(faqEntries).toHaveLength(4);
  });

  // Before the host has answered a check every row is being checked; after one, only a
  // reachable service is online: a server the check could not tell about (the engine's
  // "unknown" when the service's status did not come) and a missing entry are offline.
  it.each([
    [UNCHECKED_SERVERS, 'vanilla', 'Checking', 'muted'],
    [UNCHECKED_SERVERS, 'api', 'Checking', 'muted'],
    [{ vanilla: { status: 'reachable' } }, 'vanilla', 'Online', 'green'],
    [{ vanilla: { status: 'unreachable' } }, 'vanilla', 'Offline', 'red'],
    [{ modded: { status: 'unknown', latency: null }, api: { status: 'unreachable' } }, 'modded', 'Offline', 'red'],
    [{ website: {} }, 'website', 'Offline', 'red'],
    [{ website: null }, 'website', 'Offline', 'red'],
    [{}, 'api', 'Offline', 'red'],
    [null, 'api', 'Offline', 'red'],
    [{ modded: { status: 'dns_error' } }, 'modded', 'Offline', 'red'],
  ])('service %j %s reads %s', (servers, key, text, tone) => {
    const look = serviceLook(servers, key);
    expect(look.text[1]).toBe(text);
    expect(look.tone).toBe(tone);
  });

  it.each([
    [{}, '—'],
    [{ gpu: { name: ['A', 'B'] } }, 'A, B'],
    [{ gpu: { name: 'Only' } }, 'Only'],
    [{ gpu: { name: '' } }, '—'],
    [{ gpu: null }, '—'],
    [{ gpu: { name: 5 } }, '—'],
  ])('GPU detail of %j is %s', (sys, text) => {
    expect(gpuDetail(sys)).toBe(text);
  });

  it.each([
    [
      'before any answer',
      {},
      `Ombrevale Launcher ${LAUNCHER_VERSION}\nOS: Unavailable\nCPU: Unavailable\nGPU: null\nRAM: —`,
    ],
    [
      'with two GPUs',
      { os: 'Debian GNU/Linux 12', cpuName: 'Ryzen 5', gpu: { name: ['A', 'B "x"'] }, ramTotal: 1024 },
      `Ombrevale Launcher ${LAUNCHER_VERSION}\nOS: Debian GNU/Linux 12\nCPU: Ryzen 5\nGPU: ["A","B \\"x\\""]\nRAM: 1024 B`,
    ],
    [
      'with one GPU text and an empty OS',
      { os: '', cpuName: 'X', gpu: { name: 'G' }, ramTotal: 0 },
      `Ombrevale Launcher ${LAUNCHER_VERSION}\nOS: Unavailable\nCPU: X\nGPU: "G"\nRAM: 0 B`,
    ],
  ])('summary %s', (_name, sys, text) => {
    expect(systemSummary(sys, size)).toBe(text);
  });
});

describe('launcher version check', () => {
  it.each([
    ['the version running', '1.9.8', '1.9.8', true],
    ['an older one', '1.9.7', '1.9.8', true],
    ['a newer patch', '1.9.10', '1.9.8', false],
    ['a newer major, compared as numbers', '10.0.0', '9.99.99', false],
    ['the update check\'s spelling with "+" and leading zeros', '+1.09.008', '1.9.8', true],
    ['a version of four parts', '1.9.8.1', '1.9.8', null],
    ['no version', '', '1.9.8', null],
    ['a part past 64 bits', '18446744073709551616.0.0', '1.9.8', null],
  ])('finds %s up to date: %s against %s', (_name, published, running, expected) => {
    expect(isUpToDate(published, running)).toBe(expected);
  });
});

describe('help texts', () => {
  // The launcher runs on Linux: its help names no Windows feature, in either language.
  it.each([
    ...guides.map((g, i) => [`guide ${i}`, [...g.title, ...g.text]] as const),
    ...faqEntries.map((f, i) => [`question ${i}`, [...f.question, ...f.answer]] as const),
  ])('%s names no Windows feature', (_name, texts) => {
    for (const text of texts) expect(text).not.toMatch(/Windows/);
  });
});
