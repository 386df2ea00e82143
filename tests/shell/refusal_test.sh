#!/usr/bin/env bash
# Starts the real launcher on a data folder every account can write, under Xvfb on a 1366×768
# screen, as a player starts it from a desktop menu: besides its lines on the error stream, the
# refusal shows in a small window of its own, in Vietnamese and then in English, naming the folder,
# and the chmod that closes it on a line of its own in each language, which the player can select
# whole and nothing else with it; its button closes it and the launcher ends. With a data folder
# whose path is far longer, the window and its button still keep to the screen and the command
# stays whole. A refusal the setup step finds, once the window exists, leaves no web process beside
# its window either. Without a display the launcher ends at once with its lines only, and opens no
# window anywhere; with a folder it takes, it says then that it cannot open the display.
# usage: refusal_test.sh <build dir>
set -uo pipefail
build=$1
work=$(mktemp -d)
trap '[ "${KEEP:-}" ] || rm -rf "$work"' EXIT
root="$work/open data"
# A data folder path of more than 160 characters, blanks in it.
long="$work/$(printf 'Ombrevale data folder %.0s' 1 2 3 4 5 6 7)end"

cat >"$work/session.sh" <<EOS
#!/usr/bin/env bash
set -u
d="$work"
mkdir -p "\$d/home" "\$d/local" "$root" "$long"
chmod 0777 "$root" "$long"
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

# What each Tab selects in the window \$1, in turn (focused, a selectable part of the text selects
# whole), one line each, until the first part comes round again; Tab is given time to take effect
# (5 s at most) each time.
tab_selections() {
  local seen="" now last="" first=""
  xdotool windowfocus --sync "\$1" 2>/dev/null
  for i in \$(seq 1 12); do
    xdotool key Tab
    for j in \$(seq 1 25); do
      now=\$("$build/primary_selection")
      case "\$now" in owned*) [ "\$now" != "\$last" ] && break ;; esac
      sleep 0.2
    done
    case "\$now" in owned*) ;; *) continue ;; esac
    [ "\$now" = "\$last" ] && continue
    [ "\$now" = "\$first" ] && break
    [ -n "\$first" ] || first=\$now
    seen="\$seen\$now
"
    last=\$now
  done
  printf '%s' "\$seen"
}

# Where the window \$1 lies on the screen: its left, top, width and height.
placed() {
  xwininfo -id "\$1" | awk -F: '/Absolute upper-left X/ { x = \$2 } /Absolute upper-left Y/ { y = \$2 }
    /^ *Width/ { w = \$2 } /^ *Height/ { h = \$2 } END { print x + 0, y + 0, w + 0, h + 0 }'
}

# Enter presses the default button of the window \$1, where it showed; the process \$2 is then
# given 30 s to end (killed after, "\$3still running" noted), and "\$3status N" is noted.
ends_at_return() {
  if [ -n "\$1" ]; then
    xdotool windowfocus --sync "\$1" 2>/dev/null
    xdotool key Return
  fi
  for i in \$(seq 1 300); do kill -0 \$2 2>/dev/null || break; sleep 0.1; done
  if kill -0 \$2 2>/dev/null; then
    echo "\$3still running" >>"\$out"
    kill -9 \$2
  fi
  wait \$2
  echo "\$3status \$?" >>"\$out"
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
  echo "placed \$(placed "\$wid")" >>"\$out"
  # Painted: more than one colour in the window.
  echo "colours \$(import -window "\$wid" png:- 2>/dev/null | identify -format '%k' - 2>/dev/null)" >>"\$out"
  # Nothing is selected at first; each part of the text can be selected, and what is selected is
  # what the window says.
  echo "selection at first: \$("$build/primary_selection")" >>"\$out"
  tab_selections "\$wid" | sed 's/^/selected: /' >>"\$out"
  # A refusal made before the window starts no web view: nothing else runs beside its window.
  echo "children \$(pgrep -P \$pid | wc -l)" >>"\$out"
fi
# Enter presses its one button, the default.
ends_at_return "\$wid" \$pid ""

# The long path: the window keeps to the screen, and its command can still be selected whole.
OMBREVALE_DATA_DIR="$long" "$build/OmbrevaleLauncher.exe" >/dev/null 2>"\$d/long.err" &
lpid=\$!
lwid=\$(refusal_window \$lpid)
echo "long window \${lwid:-none}" >>"\$out"
if [ -n "\$lwid" ]; then
  echo "long placed \$(placed "\$lwid")" >>"\$out"
  import -window root "\$d/long.png" 2>/dev/null
  tab_selections "\$lwid" | sed 's/^/long selected: /' >>"\$out"
fi
# Enter presses its button, which lies within the window.
ends_at_return "\$lwid" \$lpid "long "

# A refusal found only in the setup step, once the window exists (the probe's own): its window
# shows with no web process beside it either.
OMBREVALE_DATA_DIR="\$d/own" OV_PROBE_SETUP_REFUSAL="refused in the setup step" \
  "$build/OmbrevaleProbe.exe" >/dev/null 2>"\$d/probe.err" &
probe=\$!
pwid=\$(refusal_window \$probe)
echo "setup window \${pwid:-none}" >>"\$out"
if [ -n "\$pwid" ]; then
  echo "setup children \$(pgrep -P \$probe | wc -l)" >>"\$out"
fi
ends_at_return "\$pwid" \$probe "setup "
true
EOS
chmod +x "$work/session.sh"
xvfb-run -a -e "$work/xvfb.err" -s "-screen 0 1366x768x24" "$work/session.sh"

. "$(dirname "$0")/checks.sh"
cat "$work/out"
# A refusal's English, as the error stream tells it: the command on a line of its own.
told() {
  printf '%s\n' "The data folder $1 is not yours alone: other accounts can write $1. To close it to them, run this command:" \
    "    chmod go-w '$1'" "Then start the launcher again."
}
command="chmod go-w '$root'"
line=$(told "$root" | sed '1s/^/Failed to setup app: error encountered during setup hook: /')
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
# The parts of the text in turn, the window's line breaks read as blanks.
vietnamese="Launcher không khởi động được: Thư mục dữ liệu $root không thuộc riêng về bạn: tài khoản khác trên máy có thể ghi vào $root. Để không cho họ ghi vào nữa, hãy chạy lệnh sau:"
english="Sau đó mở lại launcher.  The launcher could not start: The data folder $root is not yours alone: other accounts can write $root. To close it to them, run this command:"
expected_parts=$(printf 'selected: owned %s\n' "$vietnamese" "$command" "$english" "$command" "Then start the launcher again.")
check "it says why, in Vietnamese first and then in English, each part selectable; the command whole, nothing else with it" \
  test "$(grep '^selected: ' "$work/out")" = "$expected_parts"
check "it keeps to the 1366x768 screen" \
  awk '$1 == "placed" { found = 1; ok = ($2 >= 0 && $3 >= 0 && $2 + $4 <= 1366 && $3 + $5 <= 768) } END { exit !(found && ok) }' "$work/out"
check "a long path: its window shows" bash -c "! grep -qx 'long window none' '$work/out'"
check "a long path: the window and its button keep to the 1366x768 screen" \
  awk '$1 == "long" && $2 == "placed" { found = 1; ok = ($3 >= 0 && $4 >= 0 && $3 + $5 <= 1366 && $4 + $6 <= 768) } END { exit !(found && ok) }' "$work/out"
check "a long path: the command can be selected whole, nothing else with it" \
  grep -qxF "long selected: owned chmod go-w '$long'" "$work/out"
check "a long path: its button closes it" grep -qx 'long status 1' "$work/out"
check "a long path: the error stream tells the command on a line of its own" \
  grep -qxF "    chmod go-w '$long'" "$work/long.err"
check "no web process is started for it" grep -qx 'children 0' "$work/out"
check "its button closes it and the launcher ends, with status 1" grep -qx 'status 1' "$work/out"
check "the error stream holds the line" test "$(cat "$work/launcher.err")" = "$line"
check "a refusal in the setup step shows its window" bash -c "! grep -qx 'setup window none' '$work/out'"
check "a refusal in the setup step leaves no web process" grep -qx 'setup children 0' "$work/out"
check "a refusal in the setup step ends with status 1" grep -qx 'setup status 1' "$work/out"
check "nothing is made in the folder refused" test -z "$(ls -A "$root")"
[ "$failures" -eq 0 ] || {
  for f in launcher.err long.err probe.err xvfb.err; do echo "--- $f"; cat "$work/$f" 2>/dev/null; done
}
echo "refusal checks failed: $failures"
[ "$failures" -eq 0 ]
