// Interface sounds, synthesised on the spot from a text id: each control keeps one stable
// sound of its own without any sound file.

export interface SoundConfig {
  sound: boolean;
  hoverSound: boolean;
  volume: number;
}

export type SoundKind = 'launch' | 'restore' | 'community' | 'plain';

export function soundHash(id: string): number {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0;
  return h;
}

export function soundKind(id: string): SoundKind {
  if (id.includes('launch') || id.includes('play-now')) return 'launch';
  if (id.includes('unlink') || id.includes('clean') || id.includes('restore')) return 'restore';
  if (id.includes('modded') || id.includes('discord') || id.includes('ticket')) return 'community';
  return 'plain';
}

export interface Voice {
  kind: SoundKind;
  frequency: number;
  duration: number;
  endRatio: number;
}

// The fundamental, duration and pitch ratio of a sound, before any audio node exists.
export function voiceOf(id: string, hover: boolean): Voice {
  const h = soundHash(id);
  const kind = soundKind(id);
  const base = kind === 'launch' ? 98 : kind === 'restore' ? 164 : kind === 'community' ? 294 : 220 + (h % 9) * 24;
  const endRatio = kind === 'launch' ? 2.7 : kind === 'restore' ? 0.8 : 1.12;
  const click = kind === 'launch' ? 0.48 : 0.13 + (h % 5) * 0.022;
  return { kind, frequency: base + (h % 65521) / 1800, duration: hover ? 0.055 : click, endRatio };
}

// The slice of the Web Audio API the engine uses, so tests can hand in a recording fake.
export interface AudioParamLike {
  value: number;
  setValueAtTime(v: number, t: number): unknown;
  exponentialRampToValueAtTime(v: number, t: number): unknown;
}
export interface AudioNodeLike {
  connect(target: unknown): unknown;
  disconnect(): void;
}
export interface GainNodeLike extends AudioNodeLike {
  gain: AudioParamLike;
}
export interface FilterNodeLike extends AudioNodeLike {
  type: string;
  frequency: AudioParamLike;
  Q: AudioParamLike;
}
export interface OscillatorLike extends AudioNodeLike {
  type: string;
  frequency: AudioParamLike;
  onended: (() => void) | null;
  start(t: number): void;
  stop(t: number): void;
}
export interface AudioContextLike {
  currentTime: number;
  destination: unknown;
  resume(): Promise<unknown>;
  // Optional: a fake or an old web view may lack it; the context then simply keeps running.
  suspend?(): Promise<unknown>;
  createGain(): GainNodeLike;
  createBiquadFilter(): FilterNodeLike;
  createOscillator(): OscillatorLike;
}

export interface SoundDeps {
  now(): number;
  // Answers null when the web view has no audio context type at all.
  makeContext(): AudioContextLike | null;
  setTimer(fn: () => void, ms: number): unknown;
}

const MAX_ACTIVE = 7;
const HOVER_GAP_MS = 180;
const CLICK_GAP_MS = 35;
// Extra time after the scheduled stop before a voice is released even if `ended` never comes.
const RELEASE_GRACE_MS = 250;
// A running audio context keeps the web process rendering silence many times a second, so it
// is suspended once no sound has played for this long; the next sound resumes it.
const QUIET_SUSPEND_MS = 2000;

function browserDeps(): SoundDeps {
  return {
    now: () => performance.now(),
    makeContext: () => {
      const w = globalThis as unknown as { AudioContext?: new () => AudioContextLike; webkitAudioContext?: new () => AudioContextLike };
      const Ctor = w.AudioContext ?? w.webkitAudioContext;
      return Ctor ? new Ctor() : null;
    },
    setTimer: (fn, ms) => setTimeout(fn, ms),
  };
}

export class SoundEngine {
  ctx: AudioContextLike | null = null;
  last = 0;
  hoverLast = 0;
  active = 0;
  config: SoundConfig = { sound: true, hoverSound: false, volume: 0.24 };
  private noContext = false;
  // Counts sounds started, so a suspend planned before a newer sound is dropped.
  private started = 0;

  constructor(private deps: SoundDeps = browserDeps()) {}

  play(id: string, hover = false): void {
    try {
      this.playInner(String(id), hover);
    } catch {
      // A sound never reports anything to the player.
    }
  }

  private playInner(id: string, hover: boolean): void {
    const cfg = this.config;
    if (!cfg.sound || (hover && !cfg.hoverSound) || this.active > MAX_ACTIVE) return;
    const now = this.deps.now();
    if (hover ? now - this.hoverLast < HOVER_GAP_MS : now - this.last < CLICK_GAP_MS) return;
    if (hover) this.hoverLast = now;
    else this.last = now;
    if (this.noContext) return;
    if (!this.ctx) {
      this.ctx = this.deps.makeContext();
      if (!this.ctx) {
        this.noContext = true;
        return;
      }
    }
    const ctx = this.ctx;
    ctx.resume().catch(() => undefined);
    const startedNow = ++this.started;

    const h = soundHash(id);
    const voice = voiceOf(id, hover);
    const t0 = ctx.currentTime;
    const d = voice.duration;
    const volume = Number(cfg.volume);
    const master = ctx.createGain();
    master.gain.value = (Number.isFinite(volume) ? volume : 0) * (hover ? 0.06 : 0.16);
    master.connect(ctx.destination);
    const filter = ctx.createBiquadFilter();
    filter.type = 'lowpass';
    filter.frequency.value = hover ? 1900 : 3500;
    filter.Q.value = 0.5;
    filter.connect(master);
    this.active += 1;

    let released = false;
    const release = () => {
      if (released) return;
      released = true;
      this.active = Math.max(0, this.active - 1);
      filter.disconnect();
      master.disconnect();
      if (this.active === 0) this.suspendWhenQuiet(ctx, startedNow);
    };
    [1, 1.5, 2].forEach((m, k) => {
      const osc = ctx.createOscillator();
      const env = ctx.createGain();
      osc.type = (h + k) % 3 === 0 ? 'triangle' : 'sine';
      osc.frequency.setValueAtTime(voice.frequency * m, t0);
      osc.frequency.exponentialRampToValueAtTime(voice.frequency * m * voice.endRatio, t0 + d);
      env.gain.setValueAtTime(0.001, t0);
      env.gain.exponentialRampToValueAtTime(0.32 / (k + 1), t0 + 0.009);
      env.gain.exponentialRampToValueAtTime(0.001, t0 + d);
      osc.connect(env);
      env.connect(filter);
      osc.onended = () => {
        osc.disconnect();
        env.disconnect();
        if (k === 2) release();
      };
      osc.start(t0 + k * 0.012);
      osc.stop(t0 + d + 0.025);
    });
    // A suspended or throttled audio context may never fire `ended`; the voice must not stay
    // counted forever, or the page falls silent after eight such sounds.
    this.deps.setTimer(release, (d + 0.025) * 1000 + RELEASE_GRACE_MS);
  }

  private suspendWhenQuiet(ctx: AudioContextLike, startedThen: number): void {
    this.deps.setTimer(() => {
      if (this.started !== startedThen || this.active > 0 || typeof ctx.suspend !== 'function') return;
      ctx.suspend().catch(() => undefined);
    }, QUIET_SUSPEND_MS);
  }
}

export const sound = new SoundEngine();
