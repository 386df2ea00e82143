#!/usr/bin/env bash
# Starts the real launcher on a data folder every account can write, under Xvfb, as a player
# starts it from a desktop menu: besides its line on the error stream, the refusal shows in a
# small window of its own, in Vietnamese and then in English, naming the folder and the chmod
# that closes it; its button closes it and the launcher ends. A refusal the setup step finds, once
# the window exists, leaves no web process beside its window either. Without a display the launcher
# ends at once with its line only, and opens no window anywhere; with a folder it takes, it says
# then that it cannot open the display.
# usage: refusal_test.sh <build dir>
set -uo pipefail
build=$1
work=$(mktemp -d)
trap '[ "${KEEP:-}" ] || rm -rf "$work"' EXIT
root="$work/open data"

cat >"$work/session.sh" <<EOS
#!/usr/bin/env bash
set -u
d="$work"
mkdir -p "\$d/home" "\$d/local" "$root"
chmod 0777 "$root"
export HOME="\$d/home" XDG_CACHE_HOME="\$d/cache" XDG_DATA_HOME="\$d/data" XDG_CONFIG_HOME="\$d/config"
export LOCALAPPDATA="\$d/local" OMBREVALE_DATA_DIR="$root" NO_AT_BRIDGE=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1
out="\$d/out"
: >"\$out"
# Without a display: the line alone, at once, and no window on this display either.
env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$build/OmbrevaleLauncher.exe" >"\$d/headless.out" 2>"\$d/headless.err"
echo "headless status \$?" >>"\$out"
echo "headless windows \$(xdotool search --name OMBREVALE 2>/dev/null | wc -l)" >>"\$out"
mkdir -p "\$d/own"
chmod 0700 "\$d/own"
env -u DISPLAY -u WAYLAND_DISPLAY OMBREVALE_DATA_DIR="\$d/own" timeout 60 "$build/OmbrevaleLauncher.exe" >/dev/null 2>"\$d/headless-own.err"
echo "headless own status \$?" >>"\$out"

# The refusal's window once it shows, or nothing when the process <pid> ends first.
refusal_window() {
  local w=
  for i in \$(seq 1 600); do
    w=\$(xdotool search --onlyvisible --name '^OMBREVALE — Launcher\$' 2>/dev/null | head -1)
    [ -n "\$w" ] && break
    kill -0 "\$1" 2>/dev/null || break
    sleep 0.1
  done
  echo "\$w"
}

"$build/OmbrevaleLauncher.exe" >"\$d/launcher.out" 2>"\$d/launcher.err" &
pid=\$!
wid=\$(refusal_window \$pid)
echo "window \${wid:-none}" >>"\$out"
# A search that meets a window going away on its way (a busy machine's own short-lived ones) finds
# nothing at all: asked again while it finds none, the window above being visible.
for i in \$(seq 1 50); do
  visible=\$(xdotool search --onlyvisible --name OMBREVALE 2>/dev/null | wc -l)
  [ -z "\$wid" ] || [ "\$visible" -gt 0 ] && break
  sleep 0.1
done
echo "visible windows \$visible" >>"\$out"
if [ -n "\$wid" ]; then
  echo "size \$(xdotool getwindowgeometry "\$wid" | awk '/Geometry/ { print \$2 }')" >>"\$out"
  # Painted: more than one colour in the window.
  echo "colours \$(import -window "\$wid" png:- 2>/dev/null | identify -format '%k' - 2>/dev/null)" >>"\$out"
  # Nothing is selected at first; the text can be selected (Tab brings the focus to it, which
  # selects it whole), and the selection is what the window says.
  echo "selection at first: \$("$build/primary_selection")" >>"\$out"
  xdotool windowfocus --sync "\$wid" 2>/dev/null
  # Each Tab is given time to take effect (5 s at most) before the next.
  for i in \$(seq 1 4); do
    xdotool key Tab
    for j in \$(seq 1 25); do
      now=\$("$build/primary_selection")
      case "\$now" in owned*) break 2 ;; esac
      sleep 0.2
    done
  done
  echo "selection: \$now" >>"\$out"
  # A refusal made before the window starts no web view: nothing else runs beside its window.
  echo "children \$(pgrep -P \$pid | wc -l)" >>"\$out"
  # Enter presses its one button, the default.
  xdotool windowfocus --sync "\$wid" 2>/dev/null
  xdotool key Return
fi
for i in \$(seq 1 300); do kill -0 \$pid 2>/dev/null || break; sleep 0.1; done
if kill -0 \$pid 2>/dev/null; then
  echo "still running" >>"\$out"
  kill -9 \$pid
fi
wait \$pid
echo "status \$?" >>"\$out"

# A refusal found only in the setup step, once the window exists (the probe's own): its window
# shows with no web process beside it either.
OMBREVALE_DATA_DIR="\$d/own" OV_PROBE_SETUP_REFUSAL="refused in the setup step" \
  "$build/OmbrevaleProbe.exe" >/dev/null 2>"\$d/probe.err" &
probe=\$!
pwid=\$(refusal_window \$probe)
echo "setup window \${pwid:-none}" >>"\$out"
if [ -n "\$pwid" ]; then
  echo "setup children \$(pgrep -P \$probe | wc -l)" >>"\$out"
  xdotool windowfocus --sync "\$pwid" 2>/dev/null
  xdotool key Return
fi
for i in \$(seq 1 300); do kill -0 \$probe 2>/dev/null || break; sleep 0.1; done
kill -9 \$probe 2>/dev/null
wait \$probe
echo "setup status \$?" >>"\$out"
true
EOS
chmod +x "$work/session.sh"
xvfb-run -a -s "-screen 0 1920x1080x24" "$work/session.sh"

. "$(dirname "$0")/checks.sh"
cat "$work/out"
line="Failed to setup app: error encountered during setup hook: The data folder $root is not yours alone: other accounts can write $root; close it with: chmod go-w '$root'"
vietnamese="Launcher không khởi động được: Thư mục dữ liệu $root không thuộc riêng về bạn: tài khoản khác trên máy có thể ghi vào $root; hãy đóng lại bằng lệnh: chmod go-w '$root'"
check "without a display: ends with status 1" grep -qx 'headless status 1' "$work/out"
check "without a display: its line only" test "$(cat "$work/headless.err")" = "$line"
check "without a display, a folder it takes: ends with status 1" grep -qx 'headless own status 1' "$work/out"
check "without a display, a folder it takes: the display is named" \
  test "$(cat "$work/headless-own.err")" = "Ombrevale failed to start: cannot open the display"
check "without a display: no window" grep -qx 'headless windows 0' "$work/out"
check "the refusal's window shows" bash -c "! grep -qx 'window none' '$work/out'"
check "it is the only window" grep -qx 'visible windows 1' "$work/out"
check "it is painted" awk '$1 == "colours" { found = 1; ok = ($2 > 1) } END { exit !(found && ok) }' "$work/out"
check "nothing is selected at first" grep -qx 'selection at first: none' "$work/out"
english="The launcher could not start: The data folder $root is not yours alone: other accounts can write $root; close it with: chmod go-w '$root'"
check "it says why, in Vietnamese first and then in English, the player's words in both" \
  grep -qxF "selection: owned $vietnamese  $english" "$work/out"
check "no web process is started for it" grep -qx 'children 0' "$work/out"
check "its button closes it and the launcher ends, with status 1" grep -qx 'status 1' "$work/out"
check "the error stream holds the line" test "$(cat "$work/launcher.err")" = "$line"
check "a refusal in the setup step shows its window" bash -c "! grep -qx 'setup window none' '$work/out'"
check "a refusal in the setup step leaves no web process" grep -qx 'setup children 0' "$work/out"
check "a refusal in the setup step ends with status 1" grep -qx 'setup status 1' "$work/out"
check "nothing is made in the folder refused" test -z "$(ls -A "$root")"
[ "$failures" -eq 0 ] || { echo "--- launcher.err"; cat "$work/launcher.err"; }
echo "refusal checks failed: $failures"
[ "$failures" -eq 0 ]
