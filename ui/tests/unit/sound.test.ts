import { describe, expect, it } from 'vitest';
import { SoundEngine, soundHash, soundKind, voiceOf, type AudioContextLike } from '../../src/sound';

type Event = [string, ...unknown[]];

// Records every audio operation so the synthesised parameters can be checked.
function fakeAudio() {
  const log: Event[] = [];
  const oscillators: Array<{ type: string; freq: Event[]; gain: Event[]; start: number; stop: number; end: () => void; disconnected: boolean }> = [];
  let nodes = 0;
  const param = (name: string, into: Event[]) => ({
    value: 0,
    setValueAtTime: (v: number, t: number) => into.push([`${name}.set`, v, t]),
    exponentialRampToValueAtTime: (v: number, t: number) => into.push([`${name}.ramp`, v, t]),
  });
  const node = () => {
    nodes++;
    return {
      connected: [] as unknown[],
      disconnected: false,
      connect(target: unknown) {
        this.connected.push(target);
      },
      disconnect() {
        this.disconnected = true;
      },
    };
  };
  const gains: Array<ReturnType<typeof node> & { gain: ReturnType<typeof param> }> = [];
  const filters: Array<ReturnType<typeof node> & { type: string; frequency: ReturnType<typeof param>; Q: ReturnType<typeof param> }> = [];
  let resumes = 0;
  let suspends = 0;
  const ctx = {
    suspend: () => {
      suspends++;
      return Promise.resolve();
    },
    currentTime: 10,
    destination: { dest: true },
    resume: () => {
      resumes++;
      return Promise.reject(new Error('not allowed'));
    },
    createGain() {
      const g = Object.assign(node(), { gain: param('gain', [] as Event[]) });
      const events: Event[] = [];
      g.gain = param('gain', events);
      (g as unknown as { events: Event[] }).events = events;
      gains.push(g);
      return g;
    },
    createBiquadFilter() {
      const f = Object.assign(node(), { type: '', frequency: param('f', []), Q: param('q', []) });
      filters.push(f);
      return f;
    },
    createOscillator() {
      const freq: Event[] = [];
      const o = Object.assign(node(), {
        type: '',
        frequency: param('freq', freq),
        onended: null as null | (() => void),
        start(t: number) {
          rec.start = t;
        },
        stop(t: number) {
          rec.stop = t;
        },
      });
      const rec = { type: '', freq, gain: [] as Event[], start: 0, stop: 0, end: () => o.onended?.(), get disconnected() { return o.disconnected; } };
      Object.defineProperty(rec, 'type', { get: () => o.type });
      oscillators.push(rec);
      return o;
    },
  };
  return { ctx: ctx as unknown as AudioContextLike, log, oscillators, gains, filters, nodes: () => nodes, resumes: () => resumes, suspends: () => suspends };
}

function engine(opts: { noContext?: boolean } = {}) {
  const audio = fakeAudio();
  let now = 1000;
  const timers: Array<{ fn: () => void; ms: number }> = [];
  let made = 0;
  const e = new SoundEngine({
    now: () => now,
    makeContext: () => {
      made++;
      return opts.noContext ? null : audio.ctx;
    },
    setTimer: (fn, ms) => timers.push({ fn, ms }),
  });
  return { e, audio, timers, advance: (ms: number) => (now += ms), made: () => made };
}

describe('sound ids', () => {
  it.each([
    ['abc', 96354],
    ['play-now', 1877602493],
    ['', 0],
  ])('hashes %s to %d', (id, h) => expect(soundHash(id)).toBe(h));

  it.each([
    ['play-now', 'launch'],
    ['launch-game', 'launch'],
    ['launcher-language', 'launch'],
    ['warning-clean-launcher', 'launch'],
    ['restore-preset', 'restore'],
    ['steam-unlink', 'restore'],
    ['settings-clean-cache', 'restore'],
    ['mode-modded', 'community'],
    ['header-discord', 'community'],
    ['create-ticket', 'community'],
    ['nav-overview', 'plain'],
    ['scan-success', 'plain'],
    ['Launch', 'plain'],
  ])('%s is a %s sound', (id, kind) => expect(soundKind(id)).toBe(kind));

  it('derives pitch and duration from the id', () => {
    const v = voiceOf('play-now', false);
    expect(v.frequency).toBeCloseTo(98 + 32717 / 1800, 6);
    expect(v.duration).toBe(0.48);
    expect(voiceOf('play-now', true).duration).toBe(0.055);
    const h = soundHash('nav-overview');
    expect(voiceOf('nav-overview', false).frequency).toBeCloseTo(220 + (h % 9) * 24 + (h % 65521) / 1800, 6);
    expect(voiceOf('nav-overview', false).duration).toBeCloseTo(0.13 + (h % 5) * 0.022, 9);
  });
});

describe('SoundEngine', () => {
  it('builds a click of three oscillators through one filter and one master gain', () => {
    const { e, audio, timers } = engine();
    e.config = { sound: true, hoverSound: false, volume: 0.5 };
    e.play('play-now');
    expect(e.active).toBe(1);
    expect(audio.resumes()).toBe(1);
    const [master, ...envs] = audio.gains;
    expect(master.gain.value).toBeCloseTo(0.5 * 0.16);
    expect(master.connected).toEqual([audio.ctx.destination]);
    expect(audio.filters[0].type).toBe('lowpass');
    expect(audio.filters[0].frequency.value).toBe(3500);
    expect(audio.filters[0].Q.value).toBe(0.5);
    const f = 98 + 32717 / 1800;
    const h = 1877602493;
    audio.oscillators.forEach((o, k) => {
      const m = [1, 1.5, 2][k];
      expect(o.type).toBe((h + k) % 3 === 0 ? 'triangle' : 'sine');
      expect(o.freq[0]).toEqual(['freq.set', f * m, 10]);
      expect(o.freq[1][0]).toBe('freq.ramp');
      expect(o.freq[1][1]).toBeCloseTo(f * m * 2.7, 6);
      expect(o.freq[1][2]).toBeCloseTo(10.48, 9);
      expect(o.start).toBeCloseTo(10 + k * 0.012, 9);
      expect(o.stop).toBeCloseTo(10.505, 9);
      const env = (envs[k] as unknown as { events: Event[] }).events;
      expect(env[0]).toEqual(['gain.set', 0.001, 10]);
      expect(env[1][1]).toBeCloseTo(0.32 / (k + 1), 9);
      expect(env[1][2]).toBeCloseTo(10.009, 9);
      expect(env[2][1]).toBe(0.001);
      expect(env[2][2]).toBeCloseTo(10.48, 9);
    });
    expect(audio.oscillators.filter((o) => o.type === 'triangle')).toHaveLength(1);
    expect(timers).toHaveLength(1);
  });

  it('plays hover sounds shorter, quieter and darker', () => {
    const { e, audio } = engine();
    e.config = { sound: true, hoverSound: true, volume: 0.24 };
    e.play('play-now', true);
    expect(audio.gains[0].gain.value).toBeCloseTo(0.24 * 0.06);
    expect(audio.filters[0].frequency.value).toBe(1900);
    expect(audio.oscillators[0].stop).toBeCloseTo(10 + 0.055 + 0.025, 9);
  });

  it.each([
    ['sound off', { sound: false, hoverSound: true, volume: 1 }, false, 0],
    ['hover off', { sound: true, hoverSound: false, volume: 1 }, true, 0],
    ['hover on', { sound: true, hoverSound: true, volume: 1 }, true, 1],
    ['volume zero still counts', { sound: true, hoverSound: false, volume: 0 }, false, 1],
  ])('%s', (_name, config, hover, active) => {
    const { e } = engine();
    e.config = config;
    e.play('nav-play', hover);
    expect(e.active).toBe(active);
  });

  it('throttles clicks and hovers independently, without moving the time on refusal', () => {
    const { e, advance } = engine();
    e.config = { sound: true, hoverSound: true, volume: 0.2 };
    e.play('a');
    advance(20);
    e.play('b'); // dropped: 20 ms after the last click
    e.play('c', true); // a hover is not held back by a click
    expect(e.active).toBe(2);
    advance(20);
    e.play('d'); // 40 ms after the last accepted click
    expect(e.active).toBe(3);
    advance(100);
    e.play('e', true); // 120 ms after the last hover
    expect(e.active).toBe(3);
    advance(60);
    e.play('f', true);
    expect(e.active).toBe(4);
  });

  it('suspends the audio context once quiet, unless a newer sound came meanwhile', () => {
    const { e, audio, timers, advance } = engine();
    e.play('a');
    audio.oscillators[2].end();
    // The voice ended: a suspend is planned; a sound played before it runs keeps the context.
    const firstQuiet = timers[timers.length - 1];
    expect(firstQuiet.ms).toBeGreaterThan(500);
    advance(100);
    e.play('b');
    firstQuiet.fn();
    expect(audio.suspends()).toBe(0);
    expect(audio.resumes()).toBe(2);
    audio.oscillators[5].end();
    timers[timers.length - 1].fn();
    expect(audio.suspends()).toBe(1);
    // The release timer of an already ended voice plans nothing more.
    const before = timers.length;
    timers[0].fn();
    expect(timers.length).toBe(before);
  });

  it('sounds at most eight voices and frees them on end or by the timer', () => {
    const { e, audio, timers, advance } = engine();
    for (let i = 0; i < 9; i++) {
      e.play(`id-${i}`);
      advance(40);
    }
    expect(e.active).toBe(8);
    const lastBefore = e.last;
    e.play('ninth');
    expect(e.active).toBe(8);
    expect(e.last).toBe(lastBefore);
    // The third oscillator's end releases the voice once; its timer then does nothing more.
    audio.oscillators[2].end();
    expect(e.active).toBe(7);
    expect(audio.filters[0].disconnected).toBe(true);
    timers[0].fn();
    expect(e.active).toBe(7);
    // A voice whose `ended` never comes is released by its timer.
    timers[1].fn();
    expect(e.active).toBe(6);
    expect(timers[1].ms).toBeGreaterThan((0.13 + 0.025) * 1000);
  });

  it('stores the time but stays silent without an audio context type', () => {
    const { e, made, advance } = engine({ noContext: true });
    e.play('x');
    expect(e.last).toBe(1000);
    expect(e.active).toBe(0);
    advance(50);
    e.play('y');
    expect(e.last).toBe(1050);
    expect(made()).toBe(1);
  });
});
