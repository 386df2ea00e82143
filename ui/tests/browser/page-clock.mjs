// The page's own timers (its notices, its polling, the wait for the saved settings, the
// automatic update check) under a test's hand. Injected before the page's script runs
// (`page.addInitScript(installPageClock, mode)`), it stands as `window.__ovTestHooks.clock`,
// which the page takes in place of the window's timers. Two ways to let time pass:
//
// - 'manual' (the page tests): time stands still until the test says. `advance(ms)` lets ms pass
//   at once and runs every timer that falls due on the way, in order, each after what the one
//   before it started (host answers, drawing) has been handled.
// - 'machine' (the journeys, against a real launcher): time stands still until `start()` (the
//   journeys' window calls it once the page has its saved settings), then runs with the
//   machine's. A start-up slowed by a busy machine never lets the page's wait for its settings
//   run out first; every later timer keeps the player's timing.
//
// Runs inside the page: it uses nothing from outside the function.
export function installPageClock(mode = 'manual') {
  const hooks = (window.__ovTestHooks ??= {});
  const timers = new Map();
  let nextId = 1;

  if (mode === 'machine') {
    // Own handles, so that a timer made before the start can be cleared before or after it.
    const native = {
      setTimeout: setTimeout.bind(window),
      setInterval: setInterval.bind(window),
      clearTimeout: clearTimeout.bind(window),
      clearInterval: clearInterval.bind(window),
    };
    let started = false;
    const run = (timer) => {
      const once = () => {
        timers.delete(timer.id);
        timer.fn();
      };
      timer.handle = timer.every ? native.setInterval(timer.fn, timer.ms) : native.setTimeout(once, timer.ms);
    };
    const add = (fn, ms, every) => {
      const id = nextId++;
      const timer = { id, fn, ms, every };
      timers.set(id, timer);
      if (started) run(timer);
      return id;
    };
    const clear = (id) => {
      const timer = timers.get(id);
      if (!timer) return;
      timers.delete(id);
      if (timer.handle !== undefined) (timer.every ? native.clearInterval : native.clearTimeout)(timer.handle);
    };
    hooks.clock = {
      setTimeout: (fn, ms) => add(fn, ms, false),
      setInterval: (fn, ms) => add(fn, ms, true),
      clearTimeout: clear,
      clearInterval: clear,
      start() {
        if (started) return;
        started = true;
        for (const timer of timers.values()) run(timer);
      },
    };
    return;
  }

  let now = 0;
  const add = (fn, ms, repeat) => {
    const delay = Math.max(0, Number(ms) || 0);
    const id = nextId++;
    timers.set(id, { fn, at: now + delay, every: repeat ? Math.max(1, delay) : 0 });
    return id;
  };
  const clear = (id) => void timers.delete(id);
  // One turn of the page's task queue: promise chains started by a timer run to their end (a
  // MessageChannel task, which no fake of the browser's own timers holds back).
  const settle = () =>
    new Promise((done) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => done();
      channel.port2.postMessage(0);
    });
  hooks.clock = {
    setTimeout: (fn, ms) => add(fn, ms, false),
    setInterval: (fn, ms) => add(fn, ms, true),
    clearTimeout: clear,
    clearInterval: clear,
    now: () => now,
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        // The earliest due; among equals the first made (the map keeps the order of making).
        let id;
        let due;
        for (const [key, timer] of timers) {
          if (timer.at <= end && (!due || timer.at < due.at)) {
            id = key;
            due = timer;
          }
        }
        if (!due) break;
        now = due.at;
        if (due.every) due.at += due.every;
        else timers.delete(id);
        due.fn();
        await settle();
      }
      now = end;
      await settle();
    },
  };
}
