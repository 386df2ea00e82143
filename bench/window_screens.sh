#!/usr/bin/env bash
# Screenshots of every screen in the real window under Xvfb (1920x1080, no GPU), for laying two
# builds side by side: Overview, Play, Settings, Manage, Support, each 1.5 s after its click.
# usage: bench/window_screens.sh [build dir] [output folder, default ui/test-results/window]
#   OV_BENCH_LAUNCHER runs another launcher executable than the build's.
set -euo pipefail
. "$(dirname "$0")/window_lib.sh"
screen_bench_folders "$@"
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fresh_home "$work"
echo '{"sound": false}' >"$work/root/settings.json"
env "${home_env[@]}" "$launcher" >/dev/null 2>&1 &
pid=$!
sleep 10
wx=$(((1920 - 1672) / 2))
wy=$(((1080 - 941) / 2))
names=(overview play settings manage support)
for item in 1 2 3 4 0; do
  xdotool mousemove $((wx + 120)) $((wy + 276 + 60 * item)) click 1
  # The pointer leaves the navigation, so no item shows its hover look.
  xdotool mousemove $((wx + 900)) $((wy + 900))
  sleep 1.5
  import -window root -crop "1672x941+$wx+$wy" +repage "$out/${names[$item]}.png"
done
echo "saved in $out"
