#!/usr/bin/env bash
# Drags the real launcher's window by its title bar the way a player flicks it, under Xvfb with
# openbox: the pointer jumps tens of pixels between events, with no wait for the page. Each drag
# must move the window by the pointer's way, leave no text selected (nothing holds the X PRIMARY
# selection, which a selection in the page would take), and make GTK log nothing.
# usage: drag_test.sh <build dir>
set -uo pipefail
build=$1
if ! command -v openbox >/dev/null 2>&1; then
  echo "skipped: openbox is not installed"
  exit 0
fi
work=$(mktemp -d)
trap '[ "${KEEP:-}" ] || rm -rf "$work"' EXIT

cat >"$work/session.sh" <<EOS
#!/usr/bin/env bash
set -u
d="$work"
mkdir -p "\$d/home" "\$d/local" "\$d/root"
export HOME="\$d/home" XDG_CACHE_HOME="\$d/cache" XDG_DATA_HOME="\$d/data" XDG_CONFIG_HOME="\$d/config"
export LOCALAPPDATA="\$d/local" OMBREVALE_DATA_DIR="\$d/root" NO_AT_BRIDGE=1
out="\$d/out"
openbox --sm-disable >/dev/null 2>&1 &
wm=\$!
for i in \$(seq 1 300); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
"$build/OmbrevaleLauncher.exe" >"\$d/launcher.out" 2>"\$d/launcher.err" &
pid=\$!
# The page is up once its title bar shows: its text draws on the left of the bar.
for i in \$(seq 1 300); do
  wid=\$(xdotool search --pid \$pid --onlyvisible 2>/dev/null | head -1)
  if [ -n "\$wid" ]; then
    sd=\$(import -window "\$wid" -crop 240x36+0+0 +repage png:- 2>/dev/null | convert - -format '%[fx:standard_deviation]' info: 2>/dev/null)
    awk -v s="\${sd:-0}" 'BEGIN { exit !(s > 0.02) }' && break
  fi
  sleep 0.2
done
pos() { xdotool getwindowgeometry "\$wid" | awk '/Position/ { sub(",", " ", \$2); print \$2 }'; }
# The pointer jumps and the window must follow it; the jumps of each drag add up to dx, dy.
drag() {  # drag <name> <dx> <dy> <xdotool words of the drag after the press>
  local name=\$1 dx=\$2 dy=\$3 bx by want now=
  shift 3
  read -r bx by <<<"\$(pos)"
  want="\$((bx + dx)) \$((by + dy))"
  xdotool mousemove --window "\$wid" 260 18 mousedown 1 "\$@"
  for i in \$(seq 1 300); do
    now=\$(pos)
    [ "\$now" = "\$want" ] && break
    sleep 0.1
  done
  echo "drag \$name \$dx \$dy \$bx \$by \$now" >>"\$out"
}
# Five jumps of 40 by 25 pixels, each its own command, released at once.
drag steps 200 125 mousemove_relative -- 40 25 mousemove_relative -- 40 25 mousemove_relative -- 40 25 \\
  mousemove_relative -- 40 25 mousemove_relative -- 40 25 mouseup 1
# One jump, then the pointer rests with the button held before it lets go.
drag rest 120 -60 mousemove_relative -- 120 -60 sleep 0.5 mouseup 1
# Press, jump and release in one breath: all of it before the page hears of the press.
drag flick -150 90 mousemove_relative -- -150 90 mouseup 1
# The pointer then crosses the page with no button held.
xdotool mousemove --window "\$wid" 700 500 mousemove --window "\$wid" 300 300
echo "selection after the drags: \$("$build/primary_selection")" >>"\$out"
# The check can see a selection: a triple click on the banner's tagline selects it, and comes
# after every event above.
# The clicks come one by one, and a loaded machine reads the selection between them: wait for
# the tagline itself. On a busy machine xdotool itself can be held between two clicks past the
# double-click time, and the page then hears single clicks that select nothing: the triple click
# is made again while the tagline has not come (again on the tagline, it selects it all the same).
now=
for attempt in \$(seq 1 10); do
  xdotool mousemove --window "\$wid" 846 278 click --repeat 3 --delay 60 1
  for i in \$(seq 1 30); do
    now=\$("$build/primary_selection")
    case "\$now" in *"Sinh tồn"*) break 2 ;; esac
    sleep 0.1
  done
done
echo "selection after a triple click: \$now" >>"\$out"
kill \$pid
for i in \$(seq 1 300); do kill -0 \$pid 2>/dev/null || break; sleep 0.1; done
kill -9 \$pid 2>/dev/null
kill \$wm
true
EOS
chmod +x "$work/session.sh"
xvfb-run -a -s "-screen 0 1920x1080x24" "$work/session.sh"

. "$(dirname "$0")/checks.sh"
cat "$work/out"
# A line: drag <name> <dx> <dy> <x before> <y before> <x after> <y after> primary <holder>.
for name in steps rest flick; do
  check "$name: the window moved with the pointer" \
    awk -v n="$name" '$1 == "drag" && $2 == n { found = 1; ok = ($7 - $5 == $3 && $8 - $6 == $4) } END { exit !(found && ok) }' "$work/out"
done
check "no drag selected text" grep -qx 'selection after the drags: none' "$work/out"
check "a selection in the page is seen" grep -q '^selection after a triple click: owned .*Sinh tồn' "$work/out"
check "nothing logged by GTK or WebKit" bash -c "! grep -E 'gtk_drag|CRITICAL|assertion' '$work/launcher.err'"
[ "$failures" -eq 0 ] || { echo "--- launcher.err"; cat "$work/launcher.err"; }
echo "drag checks failed: $failures"
[ "$failures" -eq 0 ]
