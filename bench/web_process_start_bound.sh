#!/usr/bin/env bash
# How long a web process takes to come up, against the bounds the window keeps on it (a web
# process that, before it runs the page's document, uses no processor time for 10 s or is still
# at it after 45 of the window's beats, 45 s where the launcher runs on time, is ended as hung):
# the probe page started again and again, idle, then for a while with four busy loops per core,
# then (as root, -c) each start after the kernel's caches were dropped (a cold disk). Each start
# waits for its page to answer (120 s at most), counts the web processes the window ended as hung
# as they started (false ends: none of these starts hangs), and notes the time from the
# launcher's start to its page answering and the age of its web process then.
# usage: bench/web_process_start_bound.sh [-n idle starts] [-s seconds under load] [-c] PROBE.exe
#   Each line of the result reads "<phase>: <starts> starts, <false> false ends, <unanswered>
#   unanswered; start to answer median <ms> max <ms>; web process's age at its answer median <ms>
#   max <ms>; 45 s is <ratio> of the idle start's median and <ratio> of this phase's longest web
#   process".
set -uo pipefail
idle_runs=5
seconds=120
cold=0
while getopts n:s:c opt; do
  case $opt in
    n) idle_runs=$OPTARG ;;
    s) seconds=$OPTARG ;;
    c) cold=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { sed -n '2,15p' "$0"; exit 2; }
if [ -z "${OV_BENCH_IN_X:-}" ]; then
  args=(-n "$idle_runs" -s "$seconds")
  [ "$cold" = 1 ] && args+=(-c)
  OV_BENCH_IN_X=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "${args[@]}" "$@"
fi
probe=$1
bound_ms=45000
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 OV_PROBE_MODE=revive
work=$(mktemp -d)
busy=()
stop_busy() {
  [ ${#busy[@]} -gt 0 ] && kill "${busy[@]}" 2>/dev/null
  busy=()
}
trap 'stop_busy; rm -rf "$work"' EXIT

now_ms() { date +%s%3N; }
age_ms() {
  local up ticks
  read -r up _ </proc/uptime
  ticks=$(sed 's/.*) //' /proc/"$1"/stat 2>/dev/null | cut -d" " -f20)
  [ -n "$ticks" ] && awk -v u="$up" -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%d", u * 1000 - t * 1000 / hz }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
largest() { sort -n | tail -1; }

# One start: its times go to <phase>.start and <phase>.age, a false end to <phase>.false.
start_once() {  # start_once <phase>
  local d="$work/run" pid wp started
  rm -rf "$d"
  mkdir -p "$d/local" "$d/root"
  [ "$cold" = 1 ] && [ "$1" = cold ] && { sync; echo 3 >/proc/sys/vm/drop_caches; }
  started=$(now_ms)
  LOCALAPPDATA="$d/local" OMBREVALE_DATA_DIR="$d/root" "$probe" >"$d/out" 2>"$d/err" &
  pid=$!
  for i in $(seq 1 1200); do grep -q "^probe: revive ready 1 " "$d/out" && break; sleep 0.1; done
  if grep -q "^probe: revive ready 1 " "$d/out"; then
    echo $(($(now_ms) - started)) >>"$work/$1.start"
    wp=$(pgrep -P $pid -x WebKitWebProces | head -1)
    [ -n "$wp" ] && age_ms "$wp" >>"$work/$1.age" && echo >>"$work/$1.age"
  else
    echo x >>"$work/$1.unanswered"
  fi
  grep -c " window.web_process_ended hung_at_start$" "$d/root/launcher.log" 2>/dev/null |
    awk '$1 > 0' >>"$work/$1.false"
  kill $pid 2>/dev/null
  for i in $(seq 1 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -9 $pid 2>/dev/null
  wait $pid 2>/dev/null
}

report() {  # report <phase>
  local starts false unanswered idle longest
  starts=$(grep -c . "$work/$1.start" 2>/dev/null || echo 0)
  false=$(awk '{ n += $1 } END { print n + 0 }' "$work/$1.false" 2>/dev/null)
  unanswered=$(grep -c . "$work/$1.unanswered" 2>/dev/null || echo 0)
  idle=$(median <"$work/idle.start")
  longest=$(grep . "$work/$1.age" | largest)
  echo "$1: $starts starts, ${false:-0} false ends, $unanswered unanswered; start to answer median" \
    "$(median <"$work/$1.start") max $(largest <"$work/$1.start") ms; web process's age at its" \
    "answer median $(grep . "$work/$1.age" | median) max $longest ms; 45 s is" \
    "$(awk -v b=$bound_ms -v a="$idle" 'BEGIN { printf "%.1f", b / a }') of the idle start's median" \
    "and $(awk -v b=$bound_ms -v a="$longest" 'BEGIN { printf "%.1f", b / a }') of this phase's" \
    "longest web process"
}

for i in $(seq 1 "$idle_runs"); do start_once idle; done
report idle
for i in $(seq $((4 * $(nproc)))); do
  (while :; do :; done) &
  busy+=($!)
done
until=$(($(now_ms) + seconds * 1000))
while [ "$(now_ms)" -lt "$until" ]; do start_once loaded; done
stop_busy
report loaded
if [ "$cold" = 1 ]; then
  for i in $(seq 1 "$idle_runs"); do start_once cold; done
  report cold
fi
