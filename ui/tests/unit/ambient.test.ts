// The ambient effects: their motion against the look's keyframes, and the clock that draws them
// a few times a second, pauses them where they stand and keeps each frame small.
import { describe, expect, it } from 'vitest';
import {
  AMBIENT_BEAT_MS,
  AMBIENT_FRAME_GAP_MS,
  AmbientClock,
  PARTICLES_PER_FRAME,
  easeInOut,
  fogAt,
  glowAt,
  particleAt,
  sweepAt,
  type AmbientScene,
  type AmbientTimers,
} from '../../src/ambient';

describe('motion', () => {
  it('eases in and out as CSS ease-in-out does', () => {
    // Reference values of cubic-bezier(0.42, 0, 0.58, 1).
    const cases: [number, number][] = [
      [0, 0],
      [0.1, 0.0197225],
      [0.25, 0.1291619],
      [0.5, 0.5],
      [0.75, 0.8708381],
      [1, 1],
    ];
    for (const [x, y] of cases) expect(easeInOut(x)).toBeCloseTo(y, 5);
  });

  it('moves the fog out over 25 s and back over the next 25 s', () => {
    const cases: [number, { x: number; y: number; opacity: number }][] = [
      [0, { x: 0, y: 0, opacity: 1 }],
      [12_500, { x: 1.5, y: -2, opacity: 0.725 }],
      [25_000, { x: 3, y: -4, opacity: 0.45 }],
      [37_500, { x: 1.5, y: -2, opacity: 0.725 }],
      [50_000, { x: 0, y: 0, opacity: 1 }],
    ];
    for (const [t, want] of cases) {
      const got = fogAt(t);
      expect(got.x, `x at ${t}`).toBeCloseTo(want.x, 6);
      expect(got.y, `y at ${t}`).toBeCloseTo(want.y, 6);
      expect(got.opacity, `opacity at ${t}`).toBeCloseTo(want.opacity, 6);
    }
    // Eased: a quarter of the way out in time is well under a quarter of the way in distance.
    expect(fogAt(6_250).x).toBeCloseTo(3 * 0.1291619, 5);
  });

  it('runs particle n for 14 + n seconds, started n × 1.7 s in the past', () => {
    const cases: [number, number, { rise: number; drift: number; opacity: number }][] = [
      [0, 0, { rise: 0, drift: 0, opacity: 0 }],
      [0, 1_400, { rise: 0.1, drift: 4, opacity: 0.5 }],
      [0, 9_800, { rise: 0.7, drift: 28, opacity: 0.4 }],
      [0, 14_000, { rise: 0, drift: 0, opacity: 0 }],
      // Particle 2 runs 16 s and is 3.4 s into its run at the start.
      [2, 0, { rise: 3.4 / 16, drift: (40 * 3.4) / 16, opacity: 0.5 - (0.1 * (3.4 / 16 - 0.1)) / 0.6 }],
      [2, 12_600, { rise: 0, drift: 0, opacity: 0 }],
      [9, 23_000 - 1_700 * 9 + 11_500, { rise: 0.5, drift: 20, opacity: 0.5 - (0.1 * 0.4) / 0.6 }],
    ];
    for (const [n, t, want] of cases) {
      const got = particleAt(n, t);
      expect(got.rise, `rise of ${n} at ${t}`).toBeCloseTo(want.rise, 6);
      expect(got.drift, `drift of ${n} at ${t}`).toBeCloseTo(want.drift, 6);
      expect(got.opacity, `opacity of ${n} at ${t}`).toBeCloseTo(want.opacity, 6);
    }
  });

  it('breathes the gold glow to its peak at 2 s and back, from the hover glow while hovered', () => {
    expect(glowAt(0, false)).toBe('drop-shadow(0 0 9px rgb(255 156 25)) brightness(1)');
    expect(glowAt(2_000, false)).toBe('drop-shadow(0 0 15px rgb(255 171 18)) brightness(1.08)');
    expect(glowAt(4_000, false)).toBe(glowAt(0, false));
    expect(glowAt(1_000, false)).toBe('drop-shadow(0 0 12px rgb(255 163.5 21.5)) brightness(1.04)');
    expect(glowAt(0, true)).toBe('drop-shadow(0 0 14px rgb(255 186 41)) brightness(1.13)');
    expect(glowAt(2_000, true)).toBe(glowAt(2_000, false));
  });

  it('rests the sweep left until 60 % of its cycle, crosses by 85 % and rests right', () => {
    const cases: [number, number][] = [
      [0, -140],
      [3_000, -140],
      [3_625, 0],
      [4_250, 140],
      [4_999, 140],
      [5_000, -140],
    ];
    for (const [t, want] of cases) expect(sweepAt(t), `at ${t}`).toBeCloseTo(want, 6);
    expect(sweepAt(3_312.5)).toBeCloseTo(-140 + 280 * 0.1291619, 4);
  });
});

// A hand-driven clock: timers fire only when the test moves time on.
class FakeTimers implements AmbientTimers {
  time = 0;
  private queue: { at: number; fn: () => void; id: number }[] = [];
  private ids = 0;
  now = () => this.time;
  setTimeout = (fn: () => void, ms: number) => {
    const id = ++this.ids;
    this.queue.push({ at: this.time + ms, fn, id });
    return id;
  };
  clearTimeout = (id: unknown) => {
    this.queue = this.queue.filter((t) => t.id !== id);
  };
  pending(): number {
    return this.queue.length;
  }
  advance(ms: number): void {
    const end = this.time + ms;
    for (;;) {
      this.queue.sort((a, b) => a.at - b.at);
      const next = this.queue[0];
      if (!next || next.at > end) break;
      this.queue.shift();
      this.time = next.at;
      next.fn();
    }
    this.time = end;
  }
}

// A particle's box rises this far over its run, from its resting place at the bottom.
const CLIMB = 1000;
const REST_TOP = 1000;
/** The part of its climb a particle's drawn transform stands at. */
const riseOf = (transform: string | undefined) => Number(/calc\(([-\d.e]+) \*/.exec(transform ?? '')?.[1] ?? 0);

// Elements that record every frame that touched them: a frame is one timer turn. A particle's
// box stands where its drawn transform puts it.
function fakeScene(timers: FakeTimers, opts: { cover?: boolean } = {}) {
  const frames = new Map<number, Set<string>>();
  const make = (name: string) => {
    const style = new Map<string, string>();
    const touch = () => {
      const set = frames.get(timers.time) ?? new Set<string>();
      set.add(name);
      frames.set(timers.time, set);
    };
    const el = {
      name,
      style: {
        setProperty: (k: string, v: string) => (touch(), style.set(k, v)),
        removeProperty: (k: string) => style.delete(k),
        set transform(v: string) {
          touch();
          style.set('transform', v);
        },
        get transform() {
          return style.get('transform') ?? '';
        },
        set opacity(v: string) {
          touch();
          style.set('opacity', v);
        },
        set filter(v: string) {
          touch();
          style.set('filter', v);
        },
      },
      values: style,
      matches: () => false,
      getBoundingClientRect: () => {
        const top = REST_TOP - riseOf(style.get('transform')) * CLIMB;
        return { top, bottom: top + 27, left: 100, right: 167 };
      },
    };
    return el;
  };
  const fog = make('fog');
  const particles = Array.from({ length: 10 }, (_, n) => make(`particle-${n}`));
  const gold = make('gold');
  const cover = { getBoundingClientRect: () => ({ top: 0, bottom: 400, left: 0, right: 2000 }) };
  const scene = {
    fog: () => [fog],
    particles: () => particles,
    goldButtons: () => [gold],
    covers: () => (opts.cover ? [cover] : []),
    particleClimb: () => CLIMB,
  } as unknown as AmbientScene;
  return { scene, frames, fog, particles, gold };
}

describe('AmbientClock', () => {
  it('draws a few frames a second, the fog alone, and nothing at all while paused', () => {
    const timers = new FakeTimers();
    const { scene, frames, particles } = fakeScene(timers);
    const clock = new AmbientClock(scene, timers);
    clock.setActive(true);
    timers.advance(10_000);
    const perSecond = frames.size / 10;
    expect(perSecond).toBeGreaterThan(2);
    // The particles take two frames of a beat; other beats take one or none.
    expect(perSecond).toBeLessThanOrEqual((2 * 1000) / AMBIENT_BEAT_MS);
    // A frame changes at most ten rectangles: two for each particle, one for the gold button.
    let shared = 0;
    for (const [at, names] of frames) {
      if (names.has('fog')) expect([...names], `frame at ${at}`).toEqual(['fog']);
      const moved = [...names].filter((n) => n.startsWith('particle-'));
      expect(2 * moved.length + (names.has('gold') ? 1 : 0), `frame at ${at}`).toBeLessThanOrEqual(2 * PARTICLES_PER_FRAME);
      if (names.has('gold') && moved.length > 0) shared++;
    }
    expect(shared).toBeGreaterThan(0);

    // Paused where they stand: no timer left, no frame, and the clock's time stands still.
    const held = particles[0].values.get('transform');
    const heldAt = clock.elapsed();
    clock.setActive(false);
    expect(timers.pending()).toBe(0);
    const before = frames.size;
    timers.advance(60_000);
    expect(frames.size).toBe(before);
    expect(clock.elapsed()).toBe(heldAt);
    expect(particles[0].values.get('transform')).toBe(held);

    // Resumed from where they stood.
    clock.setActive(true);
    expect(particles[0].values.get('transform')).toBe(held);
    timers.advance(AMBIENT_BEAT_MS * 4);
    expect(particles[0].values.get('transform')).not.toBe(held);
    expect(clock.elapsed()).toBeCloseTo(heldAt + AMBIENT_BEAT_MS * 4, 6);
  });

  it('moves the sweep only while it crosses, and once more where it rests', () => {
    const timers = new FakeTimers();
    const { scene, gold } = fakeScene(timers);
    const clock = new AmbientClock(scene, timers);
    const seen: string[] = [];
    const record = () => seen.push(gold.values.get('--sweep') ?? '');
    clock.setActive(true);
    for (let t = 0; t < 10_000; t += AMBIENT_FRAME_GAP_MS / 2) {
      timers.advance(AMBIENT_FRAME_GAP_MS / 2);
      if (seen.at(-1) !== (gold.values.get('--sweep') ?? '')) record();
    }
    // Two cycles: each a few steps across, ending at the rest on the right.
    const crossing = seen.filter((v) => v !== '-140%' && v !== '140%');
    expect(crossing.length).toBeGreaterThanOrEqual(2 * 6);
    expect(crossing.length).toBeLessThanOrEqual(2 * 14);
    expect(seen).toContain('140%');
  });

  it('keeps a particle on its path behind an opaque cover, undrawn, and draws it where the path brings it out', () => {
    const timers = new FakeTimers();
    const { scene, frames, particles } = fakeScene(timers, { cover: true });
    const clock = new AmbientClock(scene, timers);
    clock.setActive(true);
    const covered = (n: number) => {
      const box = (particles[n] as unknown as { getBoundingClientRect(): DOMRect }).getBoundingClientRect();
      return box.top >= 0 && box.bottom <= 400;
    };
    const drawnBetween = (n: number, from: number, to: number) =>
      [...frames].filter(([at, names]) => at >= from && at < to && names.has(`particle-${n}`)).length;
    // Particle 3 runs 17 s from 5.1 s into its run: its box is under the cover from about 5.6 s
    // until its run ends at 11.9 s, and again from 22.6 s to 28.9 s.
    timers.advance(6_500);
    expect(covered(3)).toBe(true);
    timers.advance(5_000);
    expect(drawnBetween(3, 6_500, 11_500)).toBe(0);
    // For a minute on, every particle stands where its path puts it whenever it can be seen.
    let seen = 0;
    for (let t = 12_000; t <= 72_000; t += 500) {
      timers.advance(500);
      particles.forEach((p, n) => {
        if (covered(n)) return;
        seen++;
        expect(riseOf(p.values.get('transform')), `particle ${n} at ${t}`).toBeCloseTo(particleAt(n, clock.elapsed()).rise, 1);
      });
    }
    expect(seen).toBeGreaterThan(0);
    expect(drawnBetween(3, 11_500, 13_000)).toBeGreaterThan(0);
  });

  it('gives every element back to the style sheet when the effects are turned off', () => {
    const timers = new FakeTimers();
    const { scene, fog, particles, gold } = fakeScene(timers);
    const clock = new AmbientClock(scene, timers);
    clock.setActive(true);
    timers.advance(1_000);
    expect(gold.values.has('filter')).toBe(true);
    clock.clear();
    expect(timers.pending()).toBe(0);
    expect([...fog.values.keys(), ...particles[0].values.keys(), ...gold.values.keys()]).toEqual([]);
  });
});
