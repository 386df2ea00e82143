#!/usr/bin/env bash
# The launcher's window start against bare WebKitGTK windows drawn as the launcher draws, in one
# run under one Xvfb (1920x1080, no GPU). Each round starts, in a random order:
#   bare      bench_bare_window: one small page (the baseline);
#   page      bench_bare_window --page ui/dist: the launcher's page served the same way, without
#             the launcher's core (the page's own weight);
#   launcher  the build's launcher;
#   before    with OV_BENCH_BEFORE=<an earlier launcher>: that launcher, in the same run.
# The bare windows draw by the launcher's own rule (shell/drawing_policy.h): without a GPU both
# draw without compositing, so the baseline is not the slower default WebKit would choose.
# Each start is filmed from the program's start, a frame every 25 ms for 8 s
# (bench_window_probe start):
#   first paint  the first frame in which the page shows;
#   complete     the first frame from which the window stays within 0.5 % of its last frame,
#                leaving out what animates (fog, particles, the gold button's glow and sweep):
#                text that waits for its font, the entrance fade and the first answers arriving
#                all count, pictures and panels alone do not;
#   first frame  the share of the last frame's fine detail (text, edges) that the first painted
#                frame already shows: about 65 % when the first frames show panels and pictures
#                with blank labels, 98-100 % when the first frame carries its text (what is left
#                are answers that arrive later: the channel chip, the free disk space).
# then the PSS of the whole process tree (8 s after the start). In each launcher start it then
# clicks through the screens (bench_window_probe switch), and each round a bare window drawn the
# same way switches its panels of text as often (bench_bare_window --switch): click -> the new
# screen first shown (a fade-in just begun), click -> drawn (its layout recognisable), and frames
# that showed neither the old nor the new screen (blank, half-drawn or still faint).
# Prints every start, the medians and the ratios. The figures are ratios within one run: 1.00x is
# the launcher as fast as a bare window showing one small page, not a floor the page can reach;
# see docs/performance.md.
# usage: bench/window_start.sh [build dir] [rounds, default 7]
#   OV_BENCH_LAUNCHER runs another launcher executable than the build's; OV_BENCH_BEFORE adds an
#   earlier launcher to each round; OV_BENCH_FRAMES=<folder> keeps each start's filmstrip there.
set -euo pipefail
build=${1:-build}
runs=${2:-7}
build=$(cd "$build" && pwd)
. "$(dirname "$0")/window_lib.sh"
in_own_x "$build" "$runs"
page_dir=$(cd "$(dirname "$0")/../ui/dist" && pwd)
probe=$build/bench_window_probe
bare=$build/bench_bare_window
launcher=${OV_BENCH_LAUNCHER:-$build/OmbrevaleLauncher.exe}
before=${OV_BENCH_BEFORE:-}
frames=${OV_BENCH_FRAMES:-}
for program in "$probe" "$bare" "$launcher" ${before:+"$before"}; do
  [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
done
[ -f "$page_dir/index.html" ] || { echo "missing $page_dir/index.html: build first" >&2; exit 1; }
if [ -n "$frames" ]; then
  mkdir -p "$frames"
  frames=$(cd "$frames" && pwd)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each run gets fresh home and data folders, but the media framework's plugin registry is kept
# across runs as a player's machine keeps it (the first click's sound would otherwise rebuild it).
export GST_REGISTRY=$work/gst-registry.bin

# Every window is 1672x941 and centred on the screen.
wx=$(((1920 - 1672) / 2))
wy=$(((1080 - 941) / 2))
at() { echo "$((wx + $1)),$((wy + $2))"; }
window="$wx,$wy,1672,941"
# Where the first screen (the Overview at 1672x941, in Vietnamese) has text, in the window: the
# hero's title and tagline, the sidebar's brand, items and footer, the header chips, the panels'
# headings and lines, the highlight tiles and the status bar's first line. Answers that arrive
# later (the channel chip, the free disk space) lie outside.
text_rects=(706,92,293,128 40,147,164,71 689,235,287,16 689,271,317,23
  69,264,126,25 69,324,126,25 69,384,126,25 69,443,126,26 69,503,126,25 84,872,112,16
  1205,61,62,21 1445,61,135,21 328,420,214,26 703,426,138,25 1300,426,149,25 328,591,137,26
  653,477,178,18 319,647,186,20 319,690,186,21 319,733,186,20 319,776,186,21 319,819,186,20
  1316,505,99,39 1511,505,97,39 1316,618,99,39 1511,618,97,39 1316,730,99,39 1511,730,97,39
  316,889,203,20)
text_args=()
for rect in "${text_rects[@]}"; do text_args+=(--text "$rect"); done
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

# start <name> <round> <program> [arguments]: fresh home and data folders, then the film; the
# launcher's page is also looked at where its first screen has text.
start() {
  local name=$1 round=$2 program=$3 dir keep=() text=()
  [ "$name" = bare ] || text=("${text_args[@]}")
  dir=$(mktemp -d "$work/$name.XXXX")
  fresh_home "$dir"
  if [ -n "$frames" ]; then
    keep=(--frames "$dir/frames")
    mkdir -p "$dir/frames"
  fi
  env "${home_env[@]}" "$probe" start "$window" "${keep[@]}" "${text[@]}" -- "$program" "${@:4}" \
    >"$dir/probe" 2>/dev/null </dev/null || true
  pid=$(awk '/^pid/ {print $2}' "$dir/probe")
  paint=$(awk '/^first_paint_ms/ {print $2}' "$dir/probe")
  complete=$(awk '/^complete_ms/ {print $2}' "$dir/probe")
  detail=$(awk '/^first_detail_pct/ {print $2}' "$dir/probe")
  text_pct=$(awk '/^first_text_pct/ {print $2}' "$dir/probe")
  if grep -q '^unsettled' "$dir/probe"; then
    echo "$name: still changing at the film's end; complete is a floor" >&2
  fi
  if [ "$paint" = "timeout" ] || [ -z "$paint" ]; then
    echo "$name: no paint seen" >&2
    stop_tree "$pid"
    exit 1
  fi
  if [ -n "$frames" ]; then
    local strip="$frames/round$round-$name"
    # One picture: the frames from just before the first paint until complete, in order.
    montage -label '%t' "$dir"/frames/f-*.ppm -tile 6x -geometry +2+2 -background '#202020' \
      -fill '#d0d0d0' "$strip-strip.png"
    convert "$dir/frames/first-paint.ppm" "$strip-first-paint.png"
    convert "$dir/frames/last.ppm" "$strip-last.png"
    rm -rf "$dir/frames"
  fi
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

cases=(bare page launcher ${before:+before})
for name in "${cases[@]}"; do
  : >"$work/$name.paint" >"$work/$name.complete" >"$work/$name.detail" >"$work/$name.text" >"$work/$name.pss"
done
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
  for name in $(shuf -e "${cases[@]}"); do
    case $name in
      bare) start "$name" "$run" "$bare" ;;
      page) start "$name" "$run" "$bare" --page "$page_dir" ;;
      launcher) start "$name" "$run" "$launcher" ;;
      before) start "$name" "$run" "$before" ;;
    esac
    pss=$(pss_tree_kb "$pid")
    echo "$paint" >>"$work/$name.paint"
    echo "$complete" >>"$work/$name.complete"
    echo "$detail" >>"$work/$name.detail"
    [ -z "$text_pct" ] || echo "$text_pct" >>"$work/$name.text"
    echo "$pss" >>"$work/$name.pss"
    line="round $run $name: first paint $paint ms, complete $complete ms, first frame: ${text_pct:+$text_pct % of the text, }$detail % of all detail; PSS $((pss / 1024)) MB"
    if [ "$name" = launcher ]; then
      sleep 1
      # Overview -> Play -> Settings -> Manage -> Support -> Overview.
      switches switch $(for item in 1 2 3 4 0; do at 120 "$(nav_y "$item")"; done)
    fi
    echo "$line"
    stop_tree "$pid"
    sleep 1
  done
  "$bare" --switch >/dev/null 2>&1 &
  pid=$!
  sleep 3
  line="round $run bare switch page"
  switches bare_switch $(for _ in 1 2 3 4 5; do at 900 500; done)
  echo "$line"
  stop_tree "$pid"
  sleep 1
done

m() { median <"$work/$1.$2"; }
echo
for name in "${cases[@]}"; do
  text_line=
  if [ -s "$work/$name.text" ]; then
    text_line="$(m "$name" text) % of the text (lowest $(sort -n "$work/$name.text" | head -1) %; $(awk '$1 >= 95 {n++} END {print n + 0}' "$work/$name.text") of $runs starts at 95 % or more), "
  fi
  echo "$name: median first paint $(m "$name" paint) ms, complete $(m "$name" complete) ms; first frame: $text_line$(m "$name" detail) % of all detail; PSS $(($(m "$name" pss) / 1024)) MB"
done
echo "launcher / bare window: first paint $(ratio "$(m launcher paint)" "$(m bare paint)"), complete $(ratio "$(m launcher complete)" "$(m bare complete)"), PSS $(ratio "$(m launcher pss)" "$(m bare pss)")"
echo "the page's weight, page / bare window: first paint $(ratio "$(m page paint)" "$(m bare paint)"), complete $(ratio "$(m page complete)" "$(m bare complete)"), PSS $(ratio "$(m page pss)" "$(m bare pss)")"
echo "the launcher's own part, launcher / page: first paint $(ratio "$(m launcher paint)" "$(m page paint)"), complete $(ratio "$(m launcher complete)" "$(m page complete)")"
if [ -n "$before" ]; then
  echo "before / bare window: first paint $(ratio "$(m before paint)" "$(m bare paint)"), complete $(ratio "$(m before complete)" "$(m bare complete)")"
fi
for prefix in bare_switch switch; do
  if [ "$prefix" = switch ]; then label="launcher"; else label="bare window"; fi
  echo "screen switch, $label: shown median $(median <"$work/$prefix.shown") ms, drawn median $(median <"$work/$prefix.drawn") ms (slowest $(sort -n "$work/$prefix.drawn" | tail -1) ms), frames neither old nor new per switch: $(awk '{s += $1} END {printf "%.1f", s / NR}' "$work/$prefix.unclear")"
done
