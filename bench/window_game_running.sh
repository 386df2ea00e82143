#!/usr/bin/env bash
# A screen opened while the game runs against the same screen opened without it, in the real
# window under Xvfb (1920x1080, no GPU): the mean brightness of the content area (right of the
# sidebar, below the title bar) of Settings and of Support, 1.5 s after the click, first without
# and then with a process the launcher takes for the game client. Prints the figures and the
# ratios; the screenshots go to the output folder.
# usage: bench/window_game_running.sh [build dir] [output folder, default ui/test-results/window]
#   OV_BENCH_LAUNCHER runs another launcher executable than the build's.
set -euo pipefail
. "$(dirname "$0")/window_lib.sh"
screen_bench_folders "$@"
work=$(mktemp -d)
pid="" game=""
cleanup() {
  [ -n "$game" ] && kill "$game" 2>/dev/null
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
if pgrep -f 'TheIsle(Client)?(-Win64-Shipping)?\.exe' >/dev/null; then
  echo "a process named like the game client runs already: the figures would mean nothing" >&2
  exit 1
fi
fresh_home "$work"
echo '{"sound": false}' >"$work/root/settings.json"
env "${home_env[@]}" "$launcher" >/dev/null 2>&1 &
pid=$!
sleep 10
wx=$(((1920 - 1672) / 2))
wy=$(((1080 - 941) / 2))
xdotool windowfocus --sync "$(xdotool search --pid "$pid" --onlyvisible | head -1)"
# The page learns the focus at its next render.
sleep 1
open_screen() { # open_screen <navigation item> <file>: clicks, waits, saves and prints the mean
  xdotool mousemove $((wx + 120)) $((wy + 276 + 60 * $1)) click 1
  xdotool mousemove $((wx + 900)) $((wy + 900))
  sleep 1.5
  import -window root -crop "1431x904+$((wx + 241))+$((wy + 37))" +repage "$out/$2.png"
  convert "$out/$2.png" -colorspace Gray -format '%[fx:mean]' info:
}
declare -A mean
for screen in settings:2 support:4; do
  open_screen 0 overview >/dev/null
  mean[${screen%:*}]=$(open_screen "${screen#*:}" "${screen%:*}")
done
# The launcher polls the client's status every 4 s and finds the client by its name.
bash -c 'exec -a TheIsleClient-Win64-Shipping.exe sleep 40' &
game=$!
sleep 6
for screen in settings:2 support:4; do
  open_screen 0 overview-game >/dev/null
  running=$(open_screen "${screen#*:}" "${screen%:*}-game")
  awk -v n="${screen%:*}" -v a="${mean[${screen%:*}]}" -v b="$running" \
    'BEGIN {printf "%-8s mean brightness %.4f, with the game running %.4f: ratio %.2f\n", n, a, b, b / a}'
done
echo "screenshots in $out"
