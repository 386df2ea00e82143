#!/usr/bin/env bash
# What the launcher's window costs at rest: the CPU of the launcher process and of its WebKit
# web process (and, for reference, the engine) over a stretch of seconds, in the real window
# under Xvfb (1920x1080, no GPU), on the Overview with nothing happening, in three cases:
#   normal     full effects, the window focused;
#   reduced    reduced effects (settings.json), the window focused;
#   unfocused  full effects, another window holding the focus;
#   bare       the baseline: a bare WebKitGTK window (bench_bare_window), focused.
# Figures are percent of one core. The cases alternate, and each runs a fresh launcher; with a
# bare case the launcher's figures are also given as ratios to the bare window's of that round.
# usage: bench/idle_cost.sh [build dir] [seconds, default 30] [rounds, default 1]
#   OV_BENCH_CASES picks cases (default "normal reduced unfocused");
#   OV_BENCH_LAUNCHER runs another launcher executable than the build's;
#   OV_BENCH_BEFORE names an earlier launcher executable: each case then runs it too, just
#   before the build's, so that both meet the same load.
set -euo pipefail
build=${1:-build}
seconds=${2:-30}
rounds=${3:-1}
build=$(cd "$build" && pwd)
. "$(dirname "$0")/window_lib.sh"
in_own_x "$build" "$seconds" "$rounds"
probe=$build/bench_window_probe
launcher=${OV_BENCH_LAUNCHER:-$build/OmbrevaleLauncher.exe}
before=${OV_BENCH_BEFORE:-}
for program in "$probe" "$launcher" ${before:+"$before"} \
  $(case " ${OV_BENCH_CASES:-} " in *" bare "*) echo "$build/bench_bare_window" ;; esac); do
  [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
done
work=$(mktemp -d)
holder=""
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
tck=$(getconf CLK_TCK)

ticks() { # user + system ticks of one process
  awk '{sub(/.*\) /, ""); print $12 + $13}' "/proc/$1/stat" 2>/dev/null || echo 0
}
child_named() { # child_named <parent> <comm prefix>
  local pid
  for pid in $(pgrep -P "$1" || true); do
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in "$2"*) echo "$pid"; return ;; esac
  done
}
percent() { awk -v a="$1" -v b="$2" -v t="$tck" -v s="$seconds" 'BEGIN {printf "%.1f", (b - a) * 100 / t / s}'; }

# Figures of the round's bare window, for the ratios.
bare_launcher="" bare_web=""
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.1fx", a / b; else printf "-"}'; }

run_case() { # run_case <case> <label> <program>
  local name=$1 label=$2 program=$3 dir pid wid web engine l0 w0 e0 l1 w1 e1 lp wp
  dir=$(mktemp -d "$work/$name.XXXX")
  fresh_home "$dir"
  if [ "$name" = reduced ]; then echo '{"reducedEffects": true}' >"$dir/root/settings.json"; fi
  env "${home_env[@]}" "$program" >/dev/null 2>&1 &
  pid=$!
  # Start-up (page load, first commands, the engine) is over well within this.
  sleep 10
  wid=$(xdotool search --pid "$pid" --onlyvisible 2>/dev/null | head -1)
  if [ "$name" = unfocused ]; then
    "$probe" hold-focus >"$dir/holder" &
    holder=$!
  else
    xdotool windowfocus --sync "$wid"
  fi
  sleep 3
  web=$(child_named "$pid" WebKitWebProces)
  engine=$(child_named "$pid" OmbrevaleEngine)
  l0=$(ticks "$pid") w0=$(ticks "$web") e0=$(ticks "${engine:-0}")
  sleep "$seconds"
  l1=$(ticks "$pid") w1=$(ticks "$web") e1=$(ticks "${engine:-0}")
  lp=$(percent "$l0" "$l1") wp=$(percent "$w0" "$w1")
  # A game client's process (another program's test, say) pauses the effects of every launcher.
  if pgrep -f 'TheIsle(Client)?(-Win64-Shipping)?\.exe' >/dev/null; then label="$label*"; fi
  if [ "$name" = bare ]; then bare_launcher=$lp bare_web=$wp; fi
  printf '%-17s launcher %5s %%   web process %5s %%   engine %5s %%' "$label" "$lp" "$wp" \
    "$(percent "$e0" "$e1")"
  if [ "$name" != bare ] && [ -n "$bare_web" ]; then
    printf '   to the bare window: launcher %s, web process %s' "$(ratio "$lp" "$bare_launcher")" \
      "$(ratio "$wp" "$bare_web")"
  fi
  printf '\n'
  if [ -n "$holder" ]; then
    kill "$holder" 2>/dev/null
    holder=""
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
  sleep 1
}

echo "CPU over $seconds s, percent of one core (load average: $(cut -d' ' -f1-3 /proc/loadavg));" \
  "* a game client's process ran at the end of the case"
for _ in $(seq 1 "$rounds"); do
  for name in ${OV_BENCH_CASES:-normal reduced unfocused}; do
    if [ "$name" = bare ]; then
      run_case bare bare "$build/bench_bare_window"
    else
      if [ -n "$before" ]; then run_case "$name" "$name (before)" "$before"; fi
      run_case "$name" "$name" "$launcher"
    fi
  done
done
