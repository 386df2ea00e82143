#!/usr/bin/env bash
# Measures the launcher window: process start → first paint of the page (median of 5 runs) and
# the resident memory of the launcher and its web processes once the page has painted.
# usage: bench/window_start.sh [build dir]   (runs under its own Xvfb)
set -euo pipefail
build=${1:-build}
build=$(cd "$build" && pwd)
if [ -z "${OV_BENCH_IN_X:-}" ]; then
  OV_BENCH_IN_X=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$build"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LOCALAPPDATA="$work/local" OMBREVALE_DATA_DIR="$work/root" NO_AT_BRIDGE=1
mkdir -p "$LOCALAPPDATA"

rss_tree_kb() {  # resident memory of a process and all its descendants
  local total=0 pid
  for pid in $1 $(pgrep -P "$1" || true); do
    local kb
    kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
    if [ "$pid" != "$1" ]; then
      for child in $(pgrep -P "$pid" || true); do
        kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$child/status" 2>/dev/null || echo 0)
        total=$((total + ${kb:-0}))
      done
    fi
  done
  echo "$total"
}

times=()
for run in 1 2 3 4 5; do
  start=$(date +%s%N)
  "$build/OmbrevaleLauncher.exe" >/dev/null 2>&1 &
  pid=$!
  painted=""
  for i in $(seq 1 600); do
    # The window shows #001019 until the page paints; the centre pixel tells when it has.
    px=$(import -window root -crop 1x1+960+540 -depth 8 txt:- 2>/dev/null | tail -1 | grep -o '#[0-9A-F]\{6\}' || true)
    if [ -n "$px" ] && [ "$px" != "#000000" ] && [ "$px" != "#001019" ]; then
      painted=$(date +%s%N)
      break
    fi
    sleep 0.02
  done
  if [ -z "$painted" ]; then echo "run $run: no paint seen"; kill "$pid"; exit 1; fi
  ms=$(((painted - start) / 1000000))
  times+=("$ms")
  sleep 2
  rss=$(rss_tree_kb "$pid")
  echo "run $run: first paint after ${ms} ms, resident memory ${rss} KiB (launcher + web processes)"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "median first paint: $(echo "$sorted" | sed -n 3p) ms"
