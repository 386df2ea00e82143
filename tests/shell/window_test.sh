#!/usr/bin/env bash
# Starts the real window with the probe page under Xvfb and checks what the page and the
# window show: title, size hints, the bridge, an event, the policy, a painted screenshot, and
# the engine's stop file at exit.
set -uo pipefail
build=$1
work=$(mktemp -d)
trap '[ "${KEEP:-}" ] || rm -rf "$work"' EXIT
failures=0
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

run_probe() {  # run_probe <channel env value> <out file>
  local channel=$1 out=$2
  mkdir -p "$work/local" "$work/root"
  cat >"$work/session.sh" <<EOS
#!/usr/bin/env bash
export LOCALAPPDATA="$work/local" OMBREVALE_DATA_DIR="$work/root" OV_LAUNCHER_CHANNEL="$channel"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
"$build/OmbrevaleProbe.exe" >"$out" 2>"$out.err" &
pid=\$!
for i in \$(seq 1 300); do
  grep -q '^probe: ready' "$out" 2>/dev/null && break
  sleep 0.1
done
sleep 0.5
wid=\$(xdotool search --pid \$pid --onlyvisible 2>/dev/null | head -1)
[ -z "\$wid" ] && wid=\$(xdotool search --name OMBREVALE 2>/dev/null | head -1)
echo "pid \$pid" >"$out.win"
echo "wid \$wid" >>"$out.win"
xprop -id "\$wid" _NET_WM_NAME WM_NORMAL_HINTS >>"$out.win" 2>&1
xwininfo -id "\$wid" >>"$out.win" 2>&1
import -window root "$out.png" 2>/dev/null
mkdir -p "$work/root/bridge-\$pid"
kill -HUP \$pid
for i in \$(seq 1 100); do kill -0 \$pid 2>/dev/null || break; sleep 0.1; done
kill -0 \$pid 2>/dev/null && { echo "still running" >>"$out.win"; kill -9 \$pid; }
[ -e "$work/root/bridge-\$pid/stop" ] && echo "stop-file present" >>"$out.win"
true
EOS
  chmod +x "$work/session.sh"
  xvfb-run -a -s "-screen 0 1920x1080x24" "$work/session.sh"
}

run_probe "" "$work/live"
cat "$work/live" "$work/live.win"
check "LIVE title" grep -q '_NET_WM_NAME(UTF8_STRING) = "OMBREVALE — LIVE — 1.9.8"' "$work/live.win"
check "inner size 1672x941" grep -q '^probe: size 1672x941' "$work/live"
check "minimum size 1100 by 700" grep -q 'minimum size: 1100 by 700' "$work/live.win"
check "secure context with clipboard" grep -q '^probe: secure true clipboard object' "$work/live"
check "inline script blocked" grep -q '^probe: inline blocked' "$work/live"
check "fetch blocked by policy" grep -q '^probe: fetch blocked' "$work/live"
check "command round trip" grep -q '^probe: command {"ok":true,"value":"LIVE"}' "$work/live"
check "unknown command refused" grep -q '^probe: unknown {"ok":false,"error":"Command no_such_command not found"}' "$work/live"
check "set_title refused" grep -q '^probe: set_title {"ok":false' "$work/live"
check "listen answers an id" grep -q '^probe: listen {"ok":true,"value":1}' "$work/live"
check "event delivered" grep -qF 'probe: event probe-event {"n":1,"text":"\"quoted\" </script>"}' "$work/live"
check "launcher.started logged" grep -q ' launcher.started$' "$work/root/launcher.log"
check "stop file at exit" grep -q 'stop-file present' "$work/live.win"
check "window closed cleanly" bash -c "! grep -q 'still running' '$work/live.win'"
if [ -f "$work/live.png" ]; then
  sd=$(convert "$work/live.png" -format '%[fx:standard_deviation]' info:)
  check "screenshot is not blank (sd=$sd)" awk -v s="$sd" 'BEGIN { exit !(s > 0.01) }'
  mkdir -p "$build/screenshots" && cp "$work/live.png" "$build/screenshots/probe-window.png"
else
  check "screenshot taken" false
fi

run_probe "TEST" "$work/test"
check "TEST title" grep -q '_NET_WM_NAME(UTF8_STRING) = "OMBREVALE — TEST — 1.9.8"' "$work/test.win"

echo "window checks failed: $failures"
[ "$failures" -eq 0 ]
