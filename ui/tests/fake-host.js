// A stand-in for the launcher window's side of the page contract, driven by a script of
// command answers. Used by the unit tests and injected into the browser test page, so it is
// plain script with no imports.
//
// script.commands maps a command name to its answer: a plain value, or a function
// (args, host) returning a value or a promise. A function that throws or rejects makes the
// command fail with the thrown text. Unknown commands fail.
export function installFakeHost(win, script) {
  script = script || {};
  let nextListener = 1;
  const host = {
    calls: [],
    ops: [],
    listeners: {},
    commands: Object.assign({}, script.commands || {}),
    emit(name, payload) {
      win.__ombrevale.emit(name, JSON.stringify(payload));
    },
    // Names of the commands called so far, in order.
    names() {
      return host.calls.map((c) => c.cmd);
    },
    count(cmd) {
      return host.calls.filter((c) => c.cmd === cmd).length;
    },
    async answer(message) {
      if (typeof message.cmd === 'string') {
        host.calls.push({ cmd: message.cmd, args: message.args });
        const entry = host.commands[message.cmd];
        if (entry === undefined) return { ok: false, error: 'unknown command `' + message.cmd + '`' };
        try {
          const value = typeof entry === 'function' ? await entry(message.args || {}, host) : entry;
          return { ok: true, value: value === undefined ? null : value };
        } catch (e) {
          return { ok: false, error: typeof e === 'string' ? e : String((e && e.message) || e) };
        }
      }
      if (typeof message.op === 'string') {
        host.ops.push({ op: message.op, args: message.args });
        const args = message.args || {};
        switch (message.op) {
          case 'event:listen':
            host.listeners[args.event] = (host.listeners[args.event] || 0) + 1;
            return { ok: true, value: nextListener++ };
          case 'event:unlisten':
            host.listeners[args.event] = (host.listeners[args.event] || 0) - 1;
            return { ok: true, value: null };
          case 'window:minimize':
          case 'window:toggle_maximize':
          case 'window:close':
          case 'window:start_dragging':
          case 'window:shown':
            return { ok: true, value: null };
          default:
            return { ok: false, error: 'operation not allowed' };
        }
      }
      return { ok: false, error: 'malformed message' };
    },
  };
  win.webkit = win.webkit || {};
  win.webkit.messageHandlers = win.webkit.messageHandlers || {};
  win.webkit.messageHandlers.ovHost = {
    postMessage(text) {
      return host.answer(JSON.parse(text)).then((reply) => JSON.stringify(reply));
    },
  };
  return host;
}

export function removeFakeHost(win) {
  if (win.webkit && win.webkit.messageHandlers) delete win.webkit.messageHandlers.ovHost;
}
