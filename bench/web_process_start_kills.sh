#!/usr/bin/env bash
# A web process killed as it starts: the probe page's web process is killed (the page is loaded
# again in a new one) and the new one is killed as soon as it runs its program, within a few ms
# of its start, as a crash or the out-of-memory killer may end one. Each run ends one of four
# ways: the launcher lives (its page answers again), ends through its refusal window, aborts
# (WebKit's "readPIDFromPeer", status 133), or something else. Each build named is walked in turn
# in the same run; the time from the first kill to the outcome is given as a share of the same
# run's start (the launcher's start to its page answering).
# usage: bench/web_process_start_kills.sh [-n runs] [-l] KILL_TOOL PROBE.exe [PROBE.exe ...]
#   KILL_TOOL is a build's kill_as_it_starts (tests/shell), a PROBE.exe a build's
#   OmbrevaleProbe.exe; -l keeps the machine busy with two loops per core. Each line of the
#   result reads "<probe>: <lives> lives, <refusal> refusal windows, <abort> aborts, <other>
#   other (of <runs>); kill at <median> ms of the new process's life; outcome at <median share>
#   of a start".
set -uo pipefail
runs=20
loaded=0
while getopts n:l opt; do
  case $opt in
    n) runs=$OPTARG ;;
    l) loaded=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 1 ] || { sed -n '2,15p' "$0"; exit 2; }
if [ -z "${OV_BENCH_IN_X:-}" ]; then
  args=(-n "$runs")
  [ "$loaded" = 1 ] && args+=(-l)
  OV_BENCH_IN_X=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "${args[@]}" "$@"
fi
kill_tool=$1
shift
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 OV_PROBE_MODE=revive
work=$(mktemp -d)
busy=()
cleanup() {
  [ ${#busy[@]} -gt 0 ] && kill "${busy[@]}" 2>/dev/null
  pkill -9 -P $$ 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
if [ "$loaded" = 1 ]; then
  for i in $(seq $((2 * $(nproc)))); do
    (while :; do :; done) &
    busy+=($!)
  done
fi

now_ms() { date +%s%3N; }
alive() {
  local st
  st=$(sed 's/.*) //' /proc/"$1"/stat 2>/dev/null | cut -d" " -f1)
  [ -n "$st" ] && [ "$st" != Z ]
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

for probe in "$@"; do
  lives=0 refusal=0 abort=0 other=0
  : >"$work/ages"
  : >"$work/shares"
  for run in $(seq 1 "$runs"); do
    d="$work/run-$run"
    mkdir -p "$d/local" "$d/root"
    started=$(now_ms)
    LOCALAPPDATA="$d/local" OMBREVALE_DATA_DIR="$d/root" "$probe" >"$d/out" 2>"$d/err" &
    pid=$!
    for i in $(seq 1 1200); do grep -q "^probe: revive ready 1 " "$d/out" && break; sleep 0.1; done
    start=$(($(now_ms) - started))
    wp=$(pgrep -P $pid -f WebKitWebProcess | head -1)
    killed=$(now_ms)
    kill -9 "$wp"
    read -r _ age < <("$kill_tool" $pid WebKitWebProces "$wp")
    echo "$age" >>"$work/ages"
    how=other
    status=running
    for i in $(seq 1 1200); do
      if grep -q "^probe: revive ready 2 " "$d/out"; then how=lives; break; fi
      if [ -n "$(xdotool search --onlyvisible --name '^OMBREVALE — Launcher$' 2>/dev/null)" ]; then how=refusal; break; fi
      if ! alive $pid; then
        wait $pid
        status=$?
        [ $status = 133 ] && how=abort
        break
      fi
      sleep 0.05
    done
    took=$(($(now_ms) - killed))
    [ "$how" = lives ] || [ "$how" = refusal ] && awk -v a="$took" -v b="$start" 'BEGIN { printf "%.2f\n", a / b }' >>"$work/shares"
    [ "$how" = other ] && echo "run $run: other: killed at $age ms, status $status; log: $(tr '\n' ';' <"$d/root/launcher.log" 2>/dev/null); error stream: $(tail -c 300 "$d/err" | tr '\n' ';')" >&2
    kill -9 $pid 2>/dev/null
    wait $pid 2>/dev/null
    case $how in
      lives) lives=$((lives + 1)) ;;
      refusal) refusal=$((refusal + 1)) ;;
      abort) abort=$((abort + 1)) ;;
      *) other=$((other + 1)) ;;
    esac
    rm -rf "$d"
  done
  echo "$probe: $lives lives, $refusal refusal windows, $abort aborts, $other other (of $runs);" \
    "kill at $(median <"$work/ages") ms of the new process's life; outcome at" \
    "$(median <"$work/shares") of a start"
done
