#!/usr/bin/env bash
# A web process that hangs as it starts, under the real window (Xvfb, probe page): stopped
# (SIGSTOP) as soon as it runs its program, before the page's document runs in it,
#   first   at the launcher's first start;
#   again   after an end (its first web process killed, the one that replaces it stopped).
# Each time the window ends that web process once it has used no processor time for 10 s (it is
# gone afterwards, not left stopped), logs it once (`window.web_process_ended hung_at_start`) and
# loads the page again, and the page answers a click; whether the process had told WebKit its id
# when it was stopped or not (the launcher keeps that socket open: its end would reach WebKit as a
# crash), as the test saw it.
# Also prints the time from the stop to a page that answers again as a ratio of the time from the
# launcher's start to its page answering, in the same run.
# usage: start_hang_test.sh <build dir>
set -uo pipefail
build=$1
work=$(mktemp -d)
trap '[ "${KEEP:-}" ] || rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"
. "$(dirname "$0")/sessions.sh"

cat >>"$work/lib.sh" <<'EOS'
# Stops the first web process of <pid> other than <old> as soon as it runs its program (60 s at
# most); prints its id, how old it was then in ms, and whether it had told WebKit its id yet
# ("before" while it still holds the socket it tells it on, its fourth argument).
stop_as_it_starts() {  # stop_as_it_starts <pid> [old]
  local wp fd when
  for i in $(seq 1 12000); do
    for wp in $(pgrep -P "$1" -x WebKitWebProces 2>/dev/null); do
      [ "$wp" = "${2:-}" ] && continue
      kill -STOP "$wp" || continue
      fd=$(tr "\0" "\n" </proc/"$wp"/cmdline | sed -n 4p)
      when=after
      case "$(readlink /proc/"$wp"/fd/"$fd" 2>/dev/null)" in socket:*) when=before ;; esac
      echo "$wp $(age_ms "$wp") $when"
      return 0
    done
    sleep 0.005
  done
  echo "no web process of $1 to stop" >>"$notes"
  return 1
}
# Clicks the page (not its title bar) until it reports the press (30 s at most).
click_page() {  # click_page <pid> <out>
  local wid
  wid=$(window_of "$1")
  for i in $(seq 1 60); do
    xdotool mousemove --window "$wid" 600 500 click 1 2>/dev/null
    for j in $(seq 1 5); do grep -q "^probe: other press" "$2" && return 0; sleep 0.1; done
  done
  echo "no press reached the page" >>"$notes"
  return 1
}
# Until <pid> has ended (20 s at most): a process left stopped never does.
gone() {  # gone <pid>
  for i in $(seq 1 200); do alive "$1" || return 0; sleep 0.1; done
  return 1
}
# Stops the web process of <pid> that starts next (other than <old>), then waits for the page to
# answer as load <n>, for that web process to be gone, and for the page to answer a click.
stop_and_come_back() {  # stop_and_come_back <pid> <n> [old]
  local wp age when stopped
  read -r wp age when < <(stop_as_it_starts "$1" "${3:-}")
  stopped=$(now_ms)
  echo "stopped ${wp:-none} at ${age:-?} ms, ${when:-?} its id" >>"$d/seen"
  wait_line "$d/out" "^probe: revive ready $2 " 120 && echo "answers $(($(now_ms) - stopped))" >>"$d/times"
  [ -n "${wp:-}" ] && { gone "$wp" && echo "stopped one gone" >>"$d/seen" || kill -9 "$wp"; }
  click_page "$1" "$d/out" && echo "clicked" >>"$d/seen"
}
EOS

# ---- first ------------------------------------------------------------------------------------
run_session first '
OV_PROBE_MODE=revive "'"$build"'/OmbrevaleProbe.exe" >"$d/out" 2>"$d/err" &
pid=$!
stop_and_come_back $pid 1
kill $pid
end_of $pid "$d/status"
# A plain start, for the figure.
started=$(now_ms)
OV_PROBE_MODE=revive "'"$build"'/OmbrevaleProbe.exe" >"$d/out-plain" 2>>"$d/err" &
pid=$!
wait_line "$d/out-plain" "^probe: revive ready 1 " 120 && echo "start $(($(now_ms) - started))" >>"$d/times"
kill $pid
end_of $pid "$d/status-plain"
'

# ---- again ------------------------------------------------------------------------------------
run_session again '
OV_PROBE_MODE=revive "'"$build"'/OmbrevaleProbe.exe" >"$d/out" 2>"$d/err" &
pid=$!
wait_line "$d/out" "^probe: revive ready 1 " 120
old=$(web_process_of $pid)
kill -9 "$old"
stop_and_come_back $pid 2 "$old"
kill $pid
end_of $pid "$d/status"
'

for s in "first 1 0" "again 2 1"; do
  read -r name load crashes <<<"$s"
  r="$work/$name"
  cat "$r/notes" "$r/seen" "$r/times" 2>/dev/null
  check "$name: the web process was stopped as it started" grep -q "^stopped [0-9]" "$r/seen"
  check "$name: the page answers again" grep -q "^probe: revive ready $load " "$r/out"
  check "$name: it answers a click" grep -qx clicked "$r/seen"
  check "$name: the stopped web process was ended" grep -qx "stopped one gone" "$r/seen"
  check "$name: its end is logged once, with its own reason" \
    test "$(grep -c " window.web_process_ended hung_at_start$" "$r/root/launcher.log")" = 1
  check "$name: any other end is logged as before ($crashes)" \
    test "$(grep -c " window.web_process_ended crashed$" "$r/root/launcher.log")" = "$crashes"
  answers=$(awk '$1 == "answers" { print $2 }' "$r/times")
  check "$name: ended after its bound, not before (${answers:-?} ms after the stop)" \
    test "${answers:-0}" -ge 9000 -a "${answers:-999999}" -le 60000
done

start=$(awk '$1 == "start" { print $2 }' "$work/first/times")
for s in first again; do
  took=$(awk '$1 == "answers" { print $2 }' "$work/$s/times")
  [ -n "$took" ] && [ -n "$start" ] && echo "figure: $s: a web process stopped as it started to a" \
    "page that answers ${took} ms; start to a page that answers ${start} ms; ratio" \
    "$(awk -v a="$took" -v b="$start" 'BEGIN { printf "%.2f", a / b }')"
done
echo "start hang checks failed: $failures"
[ "$failures" -eq 0 ]
