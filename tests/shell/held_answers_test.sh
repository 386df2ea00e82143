#!/usr/bin/env bash
# The page's answers made while WebKit renews its bridge context: the probe page leaves eight
# calls unanswered and says nothing for longer than WebKit keeps that context, then a new call
# lets them go, all answers of one text, and fifty more follow. WebKit's allocator is switched
# to the system one and a detector ends the launcher at a block freed twice (the allocator's
# panic of a launcher that made an answer in a context WebKit had dropped). The probe counts the
# renewals it saw, so the check never passes without them.
# usage: held_answers_test.sh <build dir>
set -uo pipefail
build=$1
work=$(mktemp -d)
trap '[ "${KEEP:-}" ] || rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"

cat >"$work/session.sh" <<EOS
#!/usr/bin/env bash
d="$work"
mkdir -p "\$d/home" "\$d/local"
export HOME="\$d/home" XDG_CACHE_HOME="\$d/cache" XDG_DATA_HOME="\$d/data" XDG_CONFIG_HOME="\$d/config"
export LOCALAPPDATA="\$d/local" OMBREVALE_DATA_DIR="\$d/root" NO_AT_BRIDGE=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1 OV_PROBE_MODE=held-answers OV_PROBE_RENEWALS=2 Malloc=1
LD_PRELOAD="$build/libfreed_twice.so" "$build/OmbrevaleProbe.exe" >"\$d/out" 2>"\$d/err" &
pid=\$!
# Until the page is done or the probe has ended (10 min at most on a loaded machine).
for i in \$(seq 1 6000); do
  grep -q '^probe: held done' "\$d/out" && break
  kill -0 \$pid 2>/dev/null || break
  sleep 0.1
done
if kill -0 \$pid 2>/dev/null; then echo running >"\$d/state"; else echo ended >"\$d/state"; fi
kill -9 \$pid 2>/dev/null
wait \$pid 2>/dev/null
true
EOS
chmod +x "$work/session.sh"
xvfb-run -a -s "-screen 0 1280x800x24" "$work/session.sh"

grep -v '^probe: event' "$work/out"
grep -i 'freed twice\|panic' "$work/err"
check "the probe lived through the page's calls" grep -qx running "$work/state"
check "the page got every answer" grep -q '^probe: held done' "$work/out"
check "WebKit renewed its context twice meanwhile" grep -qx 'renewed 2' "$work/out"
check "every held answer was the one given" bash -c "! grep -q '^probe: held wrong' '$work/out'"
check "no block was freed twice" bash -c "! grep -qi 'freed twice' '$work/err'"
[ "$failures" -eq 0 ]
