#!/usr/bin/env bash
# How the real window (Xvfb) ends, with the probe page:
#   close   the desktop's close ends the launcher within 2 s whatever its page does: hung (its web
#           process stopped), ending (its web process just killed) or loading (the page loading
#           again in a new one): Alt+F4 under a window manager (openbox), or, without one, the
#           close a window manager sends (WM_DELETE_WINDOW); it ends with status 0, asks its
#           engine to stop, and leaves none of the processes WebKit started for it (the stopped
#           web process of a hung page included); on a machine so busy that its start takes over
#           8 s, the close is held to a quarter of that start;
#   start   a web process killed as it starts (within 100 ms of its start, mostly before WebKit has
#           read its process id): the launcher never aborts (WebKit's "readPIDFromPeer", status
#           133); its page comes back, or it ends through its refusal window, saying why in
#           Vietnamese and then in English, logs it once, leaves no web process beside that
#           window, and ends with status 1; either way its engine is asked to stop.
# usage: window_ends_test.sh <build dir>
set -uo pipefail
build=$1
work=$(mktemp -d)
trap '[ "${KEEP:-}" ] || rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"
. "$(dirname "$0")/sessions.sh"

wm=0
command -v openbox >/dev/null 2>&1 && wm=1
[ "$wm" = 1 ] || echo "note: openbox is not installed; the close is the one a window manager sends"

# ---- close ------------------------------------------------------------------------------------
for state in hung ending loading; do
  run_session "close-$state" '
out="$d/out"
if [ '"$wm"' = 1 ]; then
  openbox --sm-disable >/dev/null 2>&1 &
  wmpid=$!
  for i in $(seq 1 300); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
fi
started=$(now_ms)
OV_PROBE_MODE=revive "'"$build"'/OmbrevaleProbe.exe" >"$out" 2>"$d/err" &
pid=$!
wait_line "$out" "^probe: revive ready 1 " 120 && echo "start $(($(now_ms) - started))" >>"$d/seen"
wid=$(window_of $pid)
[ '"$wm"' = 1 ] && xdotool windowactivate --sync "$wid" >/dev/null 2>&1
mkdir -p "$d/root/bridge-$pid"
wp=$(web_process_of $pid)
case '"$state"' in
  hung) kill -STOP "$wp"; sleep 3 ;;
  ending) kill -9 "$wp" ;;
  loading) kill -9 "$wp"; new_web_process $pid "$wp" >/dev/null ;;
esac
webkit=$(pgrep -P $pid WebKit | tr "\n" " ")
asked=$(now_ms)
if [ '"$wm"' = 1 ]; then xdotool key alt+F4; else "'"$build"'/close_window" "$wid"; fi
for i in $(seq 1 3000); do alive $pid || break; sleep 0.01; done
echo "ended $(($(now_ms) - asked))" >>"$d/seen"
end_of $pid "$d/status"
[ -e "$d/root/bridge-$pid/stop" ] && echo "stop file" >>"$d/seen"
# What WebKit started for it (a stopped web process too) ends with it.
left=
for i in $(seq 1 100); do
  left=; for p in $webkit; do alive $p && left="$left $p"; done
  [ -z "$left" ] && break
  sleep 0.1
done
echo "webkit processes $(echo $webkit | wc -w), left behind ${left:-none}" >>"$d/seen"
for p in $left; do kill -9 $p; done
[ -n "${wmpid:-}" ] && kill $wmpid
'
  c="$work/close-$state"
  cat "$c/notes" "$c/seen" 2>/dev/null
  took=$(awk '$1 == "ended" { print $2 }' "$c/seen")
  start=$(awk '$1 == "start" { print $2 }' "$c/seen")
  [ -n "$took" ] && [ -n "$start" ] && echo "figure: the close of a $state page ended the launcher in" \
    "$took ms; start to a page that answers $start ms; ratio $(awk -v a="$took" -v b="$start" 'BEGIN { printf "%.2f", a / b }')"
  # Within 2 s at a machine's usual pace (a close takes about a tenth of a start, idle or with two
  # busy loops per core). On a machine many times slower still (every core shared with several
  # other suites), the close slows as much as the start does: the bound is then a quarter of the
  # same session's start, so it still finds a close held behind the page.
  bound=$(awk -v s="${start:-0}" 'BEGIN { b = int(s / 4); print (b > 2000 ? b : 2000) }')
  check "close, $state page: the launcher ends within 2 s, or a quarter of its start on a machine that slow (${took:-?} ms of $bound)" \
    test "${took:-99999}" -le "$bound"
  check "close, $state page: status 0" grep -qx 0 "$c/status"
  check "close, $state page: the engine was asked to stop" grep -qx "stop file" "$c/seen"
  check "close, $state page: no process of WebKit's is left behind" \
    grep -Eq "^webkit processes [1-9][0-9]*, left behind none$" "$c/seen"
done

# ---- start ------------------------------------------------------------------------------------
english="The launcher's window stopped working: a process it needs to show its page ended as soon as it started. The launcher will close; start it again."
vietnamese="Cửa sổ launcher ngừng hoạt động: một tiến trình cần để hiển thị trang đã dừng ngay khi vừa khởi động. Launcher sẽ đóng lại; hãy mở lại launcher."
for n in 1 2 3; do
  run_session "start-$n" '
out="$d/out"
OV_PROBE_MODE=revive "'"$build"'/OmbrevaleProbe.exe" >"$out" 2>"$d/err" &
pid=$!
wait_line "$out" "^probe: revive ready 1 " 120
mkdir -p "$d/root/bridge-$pid"
wp=$(web_process_of $pid)
kill -9 "$wp"
# Its replacement, killed as soon as it runs its program.
read -r new age < <("'"$build"'/kill_as_it_starts" $pid WebKitWebProces "$wp")
echo "killed at ${age:-?} ms" >>"$d/seen"
# The launcher lives (its page answers again) or ends through its refusal window.
wid=
for i in $(seq 1 600); do
  grep -q "^probe: revive ready 2 " "$out" && { echo "outcome lives" >>"$d/seen"; break; }
  wid=$(xdotool search --onlyvisible --name "^OMBREVALE — Launcher$" 2>/dev/null | head -1)
  [ -n "$wid" ] && { echo "outcome refusal" >>"$d/seen"; break; }
  alive $pid || { echo "outcome ended" >>"$d/seen"; break; }
  sleep 0.1
done
if [ -n "$wid" ]; then
  echo "web processes $(pgrep -P $pid -f WebKitWebProcess | wc -l)" >>"$d/seen"
  read_refusal "$wid"
else
  kill $pid
fi
end_of $pid "$d/status"
[ -e "$d/root/bridge-$pid/stop" ] && echo "stop file" >>"$d/seen"
'
  s="$work/start-$n"
  cat "$s/notes" "$s/seen" 2>/dev/null
  age=$(awk '$1 == "killed" { print $3 }' "$s/seen")
  outcome=$(awk '$1 == "outcome" { print $2 }' "$s/seen")
  status=$(cat "$s/status" 2>/dev/null)
  echo "start $n: killed ${age:-?} ms after its start: ${outcome:-nothing}, status ${status:-?}"
  check "start $n: the new web process was killed within 100 ms of its start (${age:-?} ms)" test "${age:-99999}" -le 100
  check "start $n: the launcher did not abort (status ${status:-?})" test "${status:-133}" != 133
  check "start $n: it lives or ends through its refusal window (${outcome:-nothing})" \
    test "${outcome:-}" = lives -o "${outcome:-}" = refusal
  check "start $n: the engine was asked to stop" grep -qx 'stop file' "$s/seen"
  if [ "${outcome:-}" = refusal ]; then
    check "start $n: it says why, in Vietnamese first and then in English" \
      grep -qxF "selection: owned $vietnamese  $english" "$s/seen"
    check "start $n: the error stream holds the English" grep -qxF "$english" "$s/err"
    check "start $n: no web process beside that window" grep -qx 'web processes 0' "$s/seen"
    check "start $n: logged once" \
      test "$(grep -c ' window.page_given_up process_ended_as_it_started$' "$s/root/launcher.log")" = 1
    check "start $n: status 1" test "${status:-}" = 1
  fi
done

echo "window end checks failed: $failures"
[ "$failures" -eq 0 ]
