#!/usr/bin/env bash
# The launcher's window against a bare WebKitGTK window (bench_bare_window: one small page from
# a custom scheme), started alternately in one run under one Xvfb (1920x1080, no GPU):
#   - process start -> page painted: every probe point of the window shows the page, not the
#     window's background (bench_window_probe paint);
#   - PSS of the whole process tree 2 s after that paint;
#   - for the launcher, screen switches by clicking the navigation, and as their baseline the
#     same number of switches in a bare window drawn as the launcher draws without a GPU
#     (bench_bare_window --switch: panels of text, twelve narrow and six wide in turn, faded in as the
#     launcher's screens are): click -> the new screen first shown (a fade-in just begun),
#     click -> drawn (its layout recognisable), and frames that showed neither the old nor the
#     new screen (blank, half-drawn or still faint).
# Prints every run, the medians and the ratios launcher / bare window.
# usage: bench/window_start.sh [build dir] [runs, default 5]
#   OV_BENCH_LAUNCHER runs another launcher executable than the build's.
set -euo pipefail
build=${1:-build}
runs=${2:-5}
build=$(cd "$build" && pwd)
. "$(dirname "$0")/window_lib.sh"
in_own_x "$build" "$runs"
probe=$build/bench_window_probe
launcher=${OV_BENCH_LAUNCHER:-$build/OmbrevaleLauncher.exe}
for program in "$probe" "$build/bench_bare_window" "$launcher"; do
  [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each run gets fresh home and data folders, but the media framework's plugin registry is kept
# across runs as a player's machine keeps it (the first click's sound would otherwise rebuild it).
export GST_REGISTRY=$work/gst-registry.bin

# Both windows are 1672x941 and centred on the screen.
wx=$(((1920 - 1672) / 2))
wy=$(((1080 - 941) / 2))
at() { echo "$((wx + $1)),$((wy + $2))"; }
# Hero scenery, hero creature, sidebar picture, a panel: all drawn once the page is.
points=("$(at 500 200)" "$(at 1300 250)" "$(at 120 760)" "$(at 1000 600)")
# Navigation items (the launcher's layout at 1672x941) and the area right of the sidebar.
nav_y() { echo $((276 + 60 * $1)); }
content="$((wx + 241)),$((wy + 37)),1430,903"

descendants() {
  local pid child
  for pid in "$@"; do
    for child in $(pgrep -P "$pid" || true); do
      echo "$child"
      descendants "$child"
    done
  done
}

pss_tree_kb() {
  local total=0 pid kb
  for pid in "$1" $(descendants "$1"); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

stop_tree() {
  local pids
  pids="$1 $(descendants "$1")"
  kill $pids 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 $pids 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 $pids 2>/dev/null || true
}

# start <name> <program> [arguments]: fresh home and data folders, then the paint probe.
start() {
  local name=$1 program=$2 dir
  dir=$(mktemp -d "$work/$name.XXXX")
  fresh_home "$dir"
  env "${home_env[@]}" "$probe" paint "${points[@]}" -- "$program" "${@:3}" >"$dir/probe" 2>/dev/null </dev/null || true
  pid=$(awk '/^pid/ {print $2}' "$dir/probe")
  paint=$(awk '/^paint_ms/ {print $2}' "$dir/probe")
  if [ "$paint" = "timeout" ] || [ -z "$paint" ]; then
    echo "$name: no paint seen" >&2
    stop_tree "$pid"
    exit 1
  fi
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

: >"$work/bare.paint" >"$work/bare.pss" >"$work/launcher.paint" >"$work/launcher.pss"
: >"$work/switch.drawn" >"$work/switch.unclear" >"$work/switch.shown"
: >"$work/bare_switch.drawn" >"$work/bare_switch.unclear" >"$work/bare_switch.shown"

# switches <record prefix> <click point>...: one probe per click, its figures appended.
switches() {
  local prefix=$1 point out shown drawn unclear
  shift
  for point in "$@"; do
    out=$("$probe" switch "$point" "$content")
    shown=$(awk '/^shown_ms/ {print $2}' <<<"$out")
    drawn=$(awk '/^drawn_ms/ {print $2}' <<<"$out")
    unclear=$(awk '/^unclear_frames/ {print $2}' <<<"$out")
    echo "$shown" >>"$work/$prefix.shown"
    echo "$drawn" >>"$work/$prefix.drawn"
    echo "$unclear" >>"$work/$prefix.unclear"
    line="$line; switch $shown/$drawn ms ($unclear unclear)"
  done
}
for run in $(seq 1 "$runs"); do
  for name in bare launcher; do
    if [ "$name" = bare ]; then program=$build/bench_bare_window; else program=$launcher; fi
    start "$name" "$program"
    sleep 2
    pss=$(pss_tree_kb "$pid")
    echo "$paint" >>"$work/$name.paint"
    echo "$pss" >>"$work/$name.pss"
    line="run $run $name: painted after $paint ms, PSS $((pss / 1024)) MB"
    if [ "$name" = launcher ]; then
      sleep 1
      # Overview -> Play -> Settings -> Manage -> Support -> Overview.
      switches switch $(for item in 1 2 3 4 0; do at 120 "$(nav_y "$item")"; done)
    fi
    echo "$line"
    stop_tree "$pid"
    sleep 1
  done
  start bare_switch "$build/bench_bare_window" --switch
  sleep 2
  line="run $run bare switch page"
  switches bare_switch $(for _ in 1 2 3 4 5; do at 900 500; done)
  echo "$line"
  stop_tree "$pid"
  sleep 1
done

bare_paint=$(median <"$work/bare.paint")
launcher_paint=$(median <"$work/launcher.paint")
bare_pss=$(median <"$work/bare.pss")
launcher_pss=$(median <"$work/launcher.pss")
echo "median paint: bare window $bare_paint ms, launcher $launcher_paint ms"
echo "median PSS: bare window $((bare_pss / 1024)) MB, launcher $((launcher_pss / 1024)) MB"
awk -v l="$launcher_paint" -v b="$bare_paint" 'BEGIN {printf "paint ratio: %.2f\n", l / b}'
awk -v l="$launcher_pss" -v b="$bare_pss" 'BEGIN {printf "PSS ratio: %.2f\n", l / b}'
for prefix in bare_switch switch; do
  if [ "$prefix" = switch ]; then label="launcher"; else label="bare window"; fi
  echo "screen switch, $label: shown median $(median <"$work/$prefix.shown") ms, drawn median $(median <"$work/$prefix.drawn") ms (slowest $(sort -n "$work/$prefix.drawn" | tail -1) ms), frames neither old nor new per switch: $(awk '{s += $1} END {printf "%.1f", s / NR}' "$work/$prefix.unclear")"
done
