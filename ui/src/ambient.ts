// The ambient effects: the fog, the ten particles, and the gold button's breathing glow and
// light sweep. Their motion is computed here from the look's keyframes, durations and easing,
// and drawn a few times a second by setting the moving elements' styles.
//
// Why not CSS animations: without a GPU the window is drawn without compositing, and every
// frame that changes anything costs the web process a repaint of the changed area and the
// launcher process the hand-over of that area; CSS animations are also driven by WebKit's
// display link, which keeps both processes waking 60 times a second for as long as anything
// animates. So each effect moves at a rate where its steps are too small or too soft to see,
// effects due together share a frame, and a frame repaints few and small areas: the fog, which
// covers half the window, moves in a frame of its own, and a particle is a box that only rises
// while its dot drifts inside it, so a particle's move repaints one small rectangle (WebKit
// repaints a frame's whole bounding box once its changed rectangles are more than ten).

/** The system's wish for reduced motion, null where the web view cannot be asked. */
export function reducedMotionQuery(): MediaQueryList | null {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
}

/** CSS `ease-in-out`, cubic-bezier(0.42, 0, 0.58, 1). */
export function easeInOut(x: number): number {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  // Solve bx(u) = x for u by bisection, then return by(u); both curves are monotonic.
  const bx = (u: number) => 3 * 0.42 * u * (1 - u) ** 2 + 3 * 0.58 * u * u * (1 - u) + u ** 3;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 30; i++) {
    const mid = (lo + hi) / 2;
    if (bx(mid) < x) lo = mid;
    else hi = mid;
  }
  const u = (lo + hi) / 2;
  return 3 * u * u * (1 - u) + u ** 3;
}

const mix = (a: number, b: number, e: number) => a + (b - a) * e;

/** The fog drifts to (3 %, −4 %) and fades to 0.45 over 25 s, back and forth. */
export const FOG_MS = 25_000;
export function fogAt(t: number): { x: number; y: number; opacity: number } {
  const cycle = Math.floor(t / FOG_MS);
  const p = (t - cycle * FOG_MS) / FOG_MS;
  const e = easeInOut(cycle % 2 === 0 ? p : 1 - p);
  return { x: 3 * e, y: -4 * e, opacity: mix(1, 0.45, e) };
}

/**
 * Particle n runs (14 + n) s, linear, started n × 1.7 s in the past: it fades in to 0.5 by a
 * tenth of its run, to 0.4 by seven tenths and out at the end, while it rises from 10 px below
 * the bottom edge until its bottom edge stands at 95 % of the height and drifts 40 px right.
 * `rise` is the part of that climb made.
 */
export function particleAt(n: number, t: number): { rise: number; drift: number; opacity: number } {
  const duration = (14 + n) * 1000;
  const local = (((t + 1700 * n) % duration) + duration) % duration;
  const p = local / duration;
  const opacity = p < 0.1 ? mix(0, 0.5, p / 0.1) : p < 0.7 ? mix(0.5, 0.4, (p - 0.1) / 0.6) : mix(0.4, 0, (p - 0.7) / 0.3);
  return { rise: p, drift: 40 * p, opacity };
}

/** The gold glow breathes over 4 s, eased both ways, from the button's own glow (or its hover glow). */
export const GLOW_MS = 4000;
interface Glow {
  blur: number;
  rgb: readonly [number, number, number];
  brightness: number;
}
const GLOW_REST: Glow = { blur: 9, rgb: [0xff, 0x9c, 0x19], brightness: 1 };
const GLOW_HOVER: Glow = { blur: 14, rgb: [0xff, 0xba, 0x29], brightness: 1.13 };
const GLOW_PEAK: Glow = { blur: 15, rgb: [0xff, 0xab, 0x12], brightness: 1.08 };
export function glowAt(t: number, hovered: boolean): string {
  const p = (t % GLOW_MS) / GLOW_MS;
  const base = hovered ? GLOW_HOVER : GLOW_REST;
  const [from, to, e] = p < 0.5 ? [base, GLOW_PEAK, easeInOut(p / 0.5)] : [GLOW_PEAK, base, easeInOut((p - 0.5) / 0.5)];
  const rgb = from.rgb.map((c, i) => +mix(c, to.rgb[i], e).toFixed(2)).join(' ');
  return `drop-shadow(0 0 ${+mix(from.blur, to.blur, e).toFixed(3)}px rgb(${rgb})) brightness(${+mix(from.brightness, to.brightness, e).toFixed(4)})`;
}

/** The light sweep rests left of the button until 60 % of its 5 s cycle, crosses by 85 % and rests right. */
export const SWEEP_MS = 5000;
export const SWEEP_MOVING: readonly [number, number] = [0.6, 0.85];
export function sweepAt(t: number): number {
  const p = (t % SWEEP_MS) / SWEEP_MS;
  if (p <= SWEEP_MOVING[0]) return -140;
  if (p >= SWEEP_MOVING[1]) return 140;
  return mix(-140, 140, easeInOut((p - SWEEP_MOVING[0]) / (SWEEP_MOVING[1] - SWEEP_MOVING[0])));
}

export type AmbientKind = 'fog' | 'particle' | 'glow' | 'sweep';

export interface AmbientRate {
  /** Milliseconds between two moves of the effect. */
  every: number;
}

export const AMBIENT_RATES: Readonly<Record<AmbientKind, AmbientRate>> = {
  // A few pixels a second and a fade over 25 s: a step every 2 s moves no pixel by more than a
  // level or two. It repaints half the window, so it moves in a frame of its own.
  fog: { every: 2000 },
  // Dots of 3 px rising 40 to 60 px a second.
  particle: { every: 250 },
  // Breathes over 4 s.
  glow: { every: 250 },
  // Crosses the button in 1.25 s of its 5 s cycle and rests in between (no frames then).
  sweep: { every: 125 },
};

/** The clock's beat: every move falls on one, so effects due together share a frame. */
export const AMBIENT_BEAT_MS = 125;
/** Particles moved in one frame, so that a frame changes at most ten rectangles. */
export const PARTICLES_PER_FRAME = 5;
/** Gap between the frames of one beat, so that WebKit draws each on its own. */
export const AMBIENT_FRAME_GAP_MS = 20;

/** The elements the effects move, looked up afresh at every beat (screens come and go). */
export interface AmbientScene {
  fog(): HTMLElement[];
  particles(): HTMLElement[];
  goldButtons(): HTMLElement[];
  /** Opaque elements of the page above the particles. */
  covers(): HTMLElement[];
  /** How far, in pixels, a particle's box rises over its whole run. */
  particleClimb(): number;
}

export function sceneOf(root: ParentNode): AmbientScene {
  const all = (selector: string) => Array.from(root.querySelectorAll<HTMLElement>(selector));
  return {
    fog: () => all('.main > .fog'),
    particles: () => all('.main > .particles > i'),
    goldButtons: () => all('.gold-button'),
    covers: () => all('.hero'),
    // 95 % of the particles' box and the 10 px they start below it (see the transform in draw).
    particleClimb: () => 0.95 * (all('.main > .particles')[0]?.clientHeight ?? 0) + 10,
  };
}

/** The part of its climb each particle was last drawn at (none: at rest, at the bottom). */
const drawnRise = new WeakMap<HTMLElement, number>();

/** Draws one effect at time t. */
function draw(kind: AmbientKind, el: HTMLElement, index: number, t: number): void {
  const s = el.style;
  switch (kind) {
    case 'fog': {
      const f = fogAt(t);
      s.transform = `translate(${+f.x.toFixed(4)}%, ${+f.y.toFixed(4)}%)`;
      s.opacity = String(+f.opacity.toFixed(4));
      break;
    }
    case 'particle': {
      const p = particleAt(index, t);
      s.transform = `translateY(calc(${+p.rise.toFixed(5)} * (-95cqh - 10px)))`;
      s.opacity = String(+p.opacity.toFixed(4));
      s.setProperty('--drift', `${+p.drift.toFixed(3)}px`);
      drawnRise.set(el, p.rise);
      break;
    }
    case 'glow':
      s.filter = glowAt(t, el.matches(':hover:not(:disabled)'));
      break;
    case 'sweep':
      s.setProperty('--sweep', `${+sweepAt(t).toFixed(3)}%`);
      break;
  }
}

/** Removes what drawing set, so that the style sheet's resting look applies. */
function undraw(kind: AmbientKind, el: HTMLElement): void {
  const s = el.style;
  if (kind === 'glow') s.removeProperty('filter');
  else if (kind === 'sweep') s.removeProperty('--sweep');
  else {
    s.removeProperty('transform');
    s.removeProperty('opacity');
    s.removeProperty('--drift');
    drawnRise.delete(el);
  }
}

export interface AmbientTimers {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realTimers: AmbientTimers = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

interface Due {
  kind: AmbientKind;
  el: HTMLElement;
  index: number;
}

export class AmbientClock {
  private active = false;
  private banked = 0;
  private resumedAt = 0;
  private timer: unknown = null;
  /** The clock's time of each kind's next move. */
  private next: Record<AmbientKind, number> = { fog: 0, particle: 0, glow: 0, sweep: 0 };
  private sweepRested = false;

  constructor(
    private readonly scene: AmbientScene,
    private readonly timers: AmbientTimers = realTimers,
    private readonly rates: Readonly<Record<AmbientKind, AmbientRate>> = AMBIENT_RATES,
  ) {}

  /** Time the effects have run; it stands still while they are paused. */
  elapsed(): number {
    return this.active ? this.banked + (this.timers.now() - this.resumedAt) : this.banked;
  }

  isActive(): boolean {
    return this.active;
  }

  /**
   * Runs the effects, or pauses them where they stand (the window idle or hidden, the game
   * running): no frame is drawn and no timer is left while paused.
   */
  setActive(active: boolean): void {
    if (active === this.active) return;
    if (active) {
      this.resumedAt = this.timers.now();
      this.active = true;
      this.redraw();
    } else {
      this.banked = this.elapsed();
      this.active = false;
      this.cancel();
    }
  }

  /** Stops the effects and gives every element back to the style sheet (reduced effects or motion). */
  clear(): void {
    this.setActive(false);
    for (const el of this.scene.fog()) undraw('fog', el);
    for (const el of this.scene.particles()) undraw('particle', el);
    for (const el of this.scene.goldButtons()) {
      undraw('glow', el);
      undraw('sweep', el);
    }
  }

  /** Draws every effect at once, now: on start and when new elements appeared (a new screen, a hover). */
  redraw(): void {
    if (!this.active) return;
    const now = this.elapsed();
    for (const kind of Object.keys(this.next) as AmbientKind[]) this.next[kind] = now;
    this.sweepRested = false;
    this.cancel();
    this.beat();
  }

  /** Draws every effect as it stands at time t of the clock (screenshots of a given moment). */
  drawAt(t: number): void {
    this.scene.fog().forEach((el, index) => draw('fog', el, index, t));
    this.scene.particles().forEach((el, index) => draw('particle', el, index, t));
    this.scene.goldButtons().forEach((el, index) => {
      draw('glow', el, index, t);
      draw('sweep', el, index, t);
    });
  }

  /** Draws the gold buttons' glow now: the pointer came onto one or left it. */
  redrawGlow(): void {
    if (!this.active) return;
    const t = this.elapsed();
    this.scene.goldButtons().forEach((el, index) => draw('glow', el, index, t));
  }

  stop(): void {
    this.setActive(false);
  }

  private cancel(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  private after(ms: number, fn: () => void): void {
    this.cancel();
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      if (this.active) fn();
    }, ms);
  }

  /** Moves fall on the beat, so effects due together share a frame. */
  private period(kind: AmbientKind): number {
    return Math.max(1, Math.round(this.rates[kind].every / AMBIENT_BEAT_MS)) * AMBIENT_BEAT_MS;
  }

  private beat = (): void => {
    const now = this.elapsed();
    const shared: Due[] = [];
    const frames: Due[][] = [shared];
    const due = (kind: AmbientKind) => {
      if (this.next[kind] > now + 1) return false;
      this.next[kind] = now + this.period(kind);
      return true;
    };
    if (due('fog')) frames.push(this.scene.fog().map((el, index) => ({ kind: 'fog' as const, el, index })));
    const buttons = this.scene.goldButtons();
    if (due('glow')) shared.push(...buttons.map((el, index) => ({ kind: 'glow' as const, el, index })));
    if (this.next.sweep <= now + 1) {
      // The sweep needs frames only while it crosses, and one more where it comes to rest.
      const phase = (now % SWEEP_MS) / SWEEP_MS;
      const margin = this.period('sweep') / SWEEP_MS;
      const crossing = phase >= SWEEP_MOVING[0] - margin && phase <= SWEEP_MOVING[1] + margin;
      if (crossing || !this.sweepRested) shared.push(...buttons.map((el, index) => ({ kind: 'sweep' as const, el, index })));
      this.sweepRested = !crossing;
      this.next.sweep = crossing ? now + this.period('sweep') : now + this.untilCrossing(phase, margin);
    }
    // WebKit repaints the few rectangles a frame changed, but once they are more than ten it
    // repaints the box around them all, which for particles spread over the window is most of it.
    // A moved particle changes two rectangles (its old and new box), so the particles move five
    // per frame: measured on a screen without the hero, this costs a third less than one frame
    // for all ten, and fewer per frame only adds frames. The first of them share the frame of the
    // glow and the sweep (a gold button changes one rectangle) while the rectangles allow, since
    // each frame also costs the launcher its hand-over. A particle behind an opaque cover (the
    // hero banner), both where it stands and where its path takes it now, would change nothing
    // seen, so it is not drawn; its path goes on, and it is drawn where the path brings it out.
    if (due('particle')) {
      const covers = this.scene.covers().map((el) => el.getBoundingClientRect());
      const climb = this.scene.particleClimb();
      const hidden = (top: number, bottom: number, left: number, right: number) =>
        covers.some((c) => top >= c.top && bottom <= c.bottom && left >= c.left && right <= c.right);
      const budget = 2 * PARTICLES_PER_FRAME;
      let group = shared;
      let used = new Set(shared.map((d) => d.el)).size;
      this.scene.particles().forEach((el, index) => {
        const box = el.getBoundingClientRect();
        const up = (particleAt(index, now).rise - (drawnRise.get(el) ?? 0)) * climb;
        if (hidden(box.top, box.bottom, box.left, box.right) && hidden(box.top - up, box.bottom - up, box.left, box.right)) return;
        if (used + 2 > budget) {
          if (group !== shared) frames.push(group);
          group = [];
          used = 0;
        }
        group.push({ kind: 'particle', el, index });
        used += 2;
      });
      if (group !== shared) frames.push(group);
    }
    const wait = Math.max(1, Math.min(...(Object.keys(this.next) as AmbientKind[]).map((k) => this.next[k])) - now);
    this.play(frames.filter((f) => f.length > 0), 0, wait);
  };

  /** Time from a resting phase of the sweep until its next crossing begins. */
  private untilCrossing(phase: number, margin: number): number {
    const start = SWEEP_MOVING[0] - margin;
    const ahead = (start - phase + 1) % 1 || 1;
    return Math.max(this.period('sweep'), Math.floor((ahead * SWEEP_MS) / AMBIENT_BEAT_MS) * AMBIENT_BEAT_MS);
  }

  private play(frames: Due[][], index: number, wait: number): void {
    if (index < frames.length) {
      const t = this.elapsed();
      for (const item of frames[index]) draw(item.kind, item.el, item.index, t);
    }
    if (index + 1 < frames.length) {
      this.after(AMBIENT_FRAME_GAP_MS, () => this.play(frames, index + 1, wait - AMBIENT_FRAME_GAP_MS));
    } else {
      this.after(Math.max(1, wait), this.beat);
    }
  }
}
