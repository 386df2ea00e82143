#!/usr/bin/env bash
# Panics per launcher start: launchers of the window's bridge (the probe page in its held-answers
# mode: answers held while WebKit renews its bridge context, then let go with more) started
# several at once on one display, each looked up by its process id every half second as a
# desktop's tools do, one of them killed (kill -9) and started again at each round, on a machine
# kept busy by two loops per core. Each build named is walked in turn in the same run, so the
# figures compare against each other; WebKit's own allocator stays on, as on a player's machine.
# usage: bench/bridge_panics.sh [-n launchers at once] [-r rounds] PROBE.exe [PROBE.exe ...]
#   a PROBE.exe is a build's OmbrevaleProbe.exe (tests/shell); each line of the result reads
#   "<probe>: <panics> panics in <starts> starts (<other ends> other ends)".
set -uo pipefail
at_once=6
rounds=6
while getopts n:r: opt; do
  case $opt in
    n) at_once=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { sed -n '2,12p' "$0"; exit 2; }
if [ -z "${OV_BENCH_IN_X:-}" ]; then
  OV_BENCH_IN_X=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" -n "$at_once" -r "$rounds" "$@"
fi
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 OV_PROBE_MODE=held-answers
work=$(mktemp -d)
busy=()
launched=()
cleanup() {
  [ ${#busy[@]} -gt 0 ] && kill "${busy[@]}" 2>/dev/null
  [ ${#launched[@]} -gt 0 ] && kill -9 "${launched[@]}" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for i in $(seq $((2 * $(nproc)))); do
  (while :; do :; done) &
  busy+=($!)
done

# start <probe> <slot>: one launcher in a fresh home; sets started_pid.
start() {
  local probe=$1 slot=$2 n=$((starts + 1))
  local dir="$work/$slot-$n"
  mkdir -p "$dir/local"
  starts=$n
  HOME="$dir" XDG_CACHE_HOME="$dir/cache" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" \
    LOCALAPPDATA="$dir/local" OMBREVALE_DATA_DIR="$dir/root" OV_PROBE_RENEWALS=$rounds \
    "$probe" >"$dir/out" 2>"$dir/err" &
  started_pid=$!
  launched+=("$started_pid")
  echo "$dir" >"$work/slot-$slot.dir"
}

# ended_how <pid> <dir>: "done" (the page finished), "running", "panic" (WebKit's allocator
# panic, or the launcher ended by SIGTRAP, SIGSEGV or SIGABRT) or "other".
ended_how() {
  if grep -q '^probe: held done' "$2/out" 2>/dev/null; then echo done; return; fi
  if kill -0 "$1" 2>/dev/null && ! grep -q 'pas panic' "$2/err" 2>/dev/null; then
    echo running
    return
  fi
  kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  local status=$?
  if grep -q 'pas panic' "$2/err" 2>/dev/null || [ $status -eq 133 ] || [ $status -eq 139 ] ||
    [ $status -eq 134 ]; then
    echo panic
  else
    echo other
  fi
}

for probe in "$@"; do
  probe=$(realpath "$probe")
  starts=0
  panics=0
  others=0
  pids=()
  for slot in $(seq 1 "$at_once"); do
    start "$probe" "$slot"
    pids[$slot]=$started_pid
  done
  # Until every launcher has walked its rounds (a new one taking the place of the killed one
  # and of any that ended), looking up every window meanwhile.
  victim=1
  next_kill=$((SECONDS + 20))
  while :; do
    live=0
    for slot in $(seq 1 "$at_once"); do
      pid=${pids[$slot]}
      [ "$pid" = 0 ] && continue
      dir=$(cat "$work/slot-$slot.dir")
      xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1
      case $(ended_how "$pid" "$dir") in
        running) live=$((live + 1)) ;;
        done) kill -9 "$pid" 2>/dev/null; pids[$slot]=0 ;;
        panic) panics=$((panics + 1)); pids[$slot]=0 ;;
        other) others=$((others + 1)); pids[$slot]=0 ;;
      esac
    done
    [ "$live" -eq 0 ] && break
    if [ $SECONDS -ge $next_kill ] && [ "${pids[$victim]}" != 0 ]; then
      kill -9 "${pids[$victim]}" 2>/dev/null
      wait "${pids[$victim]}" 2>/dev/null
      start "$probe" "$victim"
      pids[$victim]=$started_pid
      victim=$((victim % at_once + 1))
      next_kill=$((SECONDS + 45))
    fi
    sleep 0.5
  done
  echo "$(basename "$(dirname "$probe")")/$(basename "$probe"): $panics panics in $starts starts ($others other ends)"
done
