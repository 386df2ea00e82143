#!/usr/bin/env bash
# How long a new launcher takes, handed over by the updater, to confirm that its window shows the
# page, and whether a good release is kept: the build's own launcher, zipped as the update, given
# to the updater the build carries (resources/update-native.sh) as the launcher after an
# update, in one run under one Xvfb (1920x1080, no GPU), on an idle machine and with two busy
# loops per core, the two kinds of round alternating. With OV_BENCH_BEFORE_UPDATER=<an earlier
# updater script> every round also hands the same launcher to that script under the same load,
# just before the build's.
# Each round prints, for each updater: the time from the new launcher's start to its
# confirmation, from the updater's start to its outcome, and the outcome ("kept", or why not).
# Then the medians, the loaded medians as ratios of the idle ones, and the share of good
# releases kept. OV_UPDATE_CONFIRM_WAIT_SECONDS, when set, reaches both updaters: a short bound
# shows on this machine what a slower one meets with the bound in use.
# usage: bench/update_confirm.sh [build dir] [rounds, default 3]
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
build=$(cd "$build" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
. "$(dirname "$0")/window_lib.sh"
in_own_x "$build" "$rounds"
launcher=$build/OmbrevaleLauncher.exe
updater=$source_dir/resources/update-native.sh
before=${OV_BENCH_BEFORE_UPDATER:-}
[ -x "$launcher" ] || { echo "missing $launcher: build first" >&2; exit 1; }
command -v zip >/dev/null || { echo "zip is needed" >&2; exit 1; }
work=$(mktemp -d)
loops=()
stop_loops() {
  local pid
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null || true; done
  loops=()
}
trap 'stop_loops; rm -rf "$work"' EXIT

now_ms() { date +%s%3N; }

# The update: the build's launcher at the top of a ZIP, as the service publishes it.
mkdir -p "$work/archive"
cp "$launcher" "$work/archive/OmbrevaleLauncher.exe"
(cd "$work/archive" && zip -q -1 ../update.zip OmbrevaleLauncher.exe)

# Ends what a round left running: every program run from its install or data folder, by its
# session (the launcher's web processes and engine with it). One listing of the programs, read
# without a process per entry: a loaded machine makes each one slow.
end_round() {  # end_round <folder>
  local link pid
  find /proc -maxdepth 2 -path '/proc/[0-9]*/exe' -lname "$1/*" 2>/dev/null | while read -r link; do
    pid=${link#/proc/}
    pid=${pid%/exe}
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
  done
}

# When a process started, in ms of the wall clock (its start since boot, put on the wall clock).
started_ms() {  # started_ms <pid>
  local ticks up
  ticks=$(awk '{sub(/.*\) /, ""); print $20}' "/proc/$1/stat" 2>/dev/null) || return 1
  read -r up _ </proc/uptime
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" -v up="$up" -v now="$(now_ms)" \
    'BEGIN {printf "%.0f", now - up * 1000 + t * 1000 / hz}'
}

# One update by `script`: prints "<ms from the new launcher's start to its confirmation> <ms
# from the updater's start to its outcome> <outcome>".
update_once() {  # update_once <script> <round folder>
  local script=$1 dir=$2 start end confirmed outcome gone
  mkdir -p "$dir/install"
  fresh_home "$dir"
  cp "$launcher" "$dir/install/OmbrevaleLauncher.exe"
  cp "$work/update.zip" "$dir/root/launcher-update.zip"
  # A service out of reach: nothing goes over the network.
  echo '{"apiBase": "http://127.0.0.1:9", "openBrowser": false}' >"$dir/root/test-channel.json"
  sh -c 'exit 0' &
  gone=$!
  wait "$gone"
  start=$(now_ms)
  env "${home_env[@]}" OV_LAUNCHER_CHANNEL=TEST WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    /bin/sh "$script" -Archive "$dir/root/launcher-update.zip" -Destination "$dir/install" \
    -LauncherId "$gone" -StateDirectory "$dir/root" -Launcher "$dir/install/OmbrevaleLauncher.exe" \
    >/dev/null 2>&1 || true
  end=$(now_ms)
  confirmed=-
  if [ -f "$dir/root/update-confirmation.txt" ]; then
    local pid at
    read -r pid _ <"$dir/root/update-confirmation.txt"
    if at=$(started_ms "$pid"); then
      confirmed=$(($(date -r "$dir/root/update-confirmation.txt" +%s%3N) - at))
    fi
  fi
  outcome=$(head -n 1 "$dir/root/update-result.txt" 2>/dev/null || echo "no outcome")
  [ "$outcome" = OK ] && outcome=kept
  end_round "$dir/install"
  end_round "$dir/root"
  echo "$confirmed $((end - start)) $outcome"
}

declare -A times confirms kept tries
record() {  # record <key> <line from update_once>
  local confirmed total outcome
  read -r confirmed total outcome <<<"$2"
  times[$1]+="$total "
  [ "$confirmed" = - ] || confirms[$1]+="$confirmed "
  tries[$1]=$((${tries[$1]:-0} + 1))
  [ "$outcome" = kept ] && kept[$1]=$((${kept[$1]:-0} + 1))
  printf '  %-22s confirmed %6s ms, outcome after %6s ms: %s\n' "$1" "$confirmed" "$total" "$outcome"
}

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR] = $1} END {if (NR == 0) print 0; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

busy=$((2 * $(nproc)))
for round in $(seq 1 "$rounds"); do
  for load in idle loaded; do
    echo "round $round, $load"
    if [ "$load" = loaded ]; then
      for _ in $(seq 1 "$busy"); do
        (while :; do :; done) &
        loops+=($!)
      done
    fi
    if [ -n "$before" ]; then
      record "before $load" "$(update_once "$before" "$work/r$round-$load-before")"
    fi
    record "now $load" "$(update_once "$updater" "$work/r$round-$load-now")"
    stop_loops
  done
done

echo
echo "busy loops: $busy on $(nproc) cores"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2fx", a / b; else print "-"}'; }
for who in ${before:+before} now; do
  idle=$(echo "${confirms[$who idle]:-}" | median)
  loaded=$(echo "${confirms[$who loaded]:-}" | median)
  echo "$who: median confirmation ${idle} ms after the new launcher's start idle, ${loaded} ms loaded" \
    "($(ratio "$loaded" "$idle") of idle)"
  idle=$(echo "${times[$who idle]}" | median)
  loaded=$(echo "${times[$who loaded]}" | median)
  echo "$who: median outcome ${idle} ms after the updater's start idle, ${loaded} ms loaded" \
    "($(ratio "$loaded" "$idle") of idle); kept ${kept[$who idle]:-0}/${tries[$who idle]} idle," \
    "${kept[$who loaded]:-0}/${tries[$who loaded]} loaded"
done
