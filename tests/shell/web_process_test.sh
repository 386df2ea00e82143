#!/usr/bin/env bash
# The page's web process ended under the real window (Xvfb), as the OOM killer or a crash ends it:
#   revive    the probe page, with WebKit's allocator switched to the system one under a
#             double-free detector: killed with SIGKILL, the page is loaded again and answers
#             (what its dead page still waited for is let go, never answered into the new one),
#             the end logged once with WebKit's reason; killed three times within a minute, the
#             launcher shows the reason in its small window, in Vietnamese then English, with no
#             web process beside it, asks its engine to stop, and ends with status 1;
#   launcher  the real launcher with saved settings (English, violet, a game folder): after the
#             kill, a click on "Settings" shows the very screen it showed before;
#   trial     a launcher on trial (an updater's progress file) stops saying it is on its way while
#             its web process is hung (SIGSTOP); the window ends that web process after 10 s
#             without an answer (logged once, "unresponsive") and loads the page again, and the
#             words go on, as they do through a kill; a page that loaded and never says it is
#             shown stops them 30 s after its load; closed by the player, it says "closed" and
#             ends with status 0;
#   hung      a page whose web process is stopped (SIGSTOP) answers again, in a new one;
#   confirm   on trial, a page that shows only from its second load still confirms once its
#             first web process was killed.
# Also prints the time from a kill to a page that answers as a ratio of the time from the
# launcher's start to its page answering, in the same run.
# usage: web_process_test.sh <build dir>
set -uo pipefail
build=$1
work=$(mktemp -d)
trap '[ "${KEEP:-}" ] || rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"

. "$(dirname "$0")/sessions.sh"

# ---- revive -----------------------------------------------------------------------------------
run_session revive '
out="$d/out"
on_trial
started=$(now_ms)
OV_PROBE_MODE=revive Malloc=1 LD_PRELOAD="'"$build"'/libfreed_twice.so" \
  "'"$build"'/OmbrevaleProbe.exe" >"$out" 2>"$d/err" &
pid=$!
wait_line "$out" "^probe: revive ready 1 " 120 && echo "start $(($(now_ms) - started))" >>"$d/times"
wp=$(web_process_of $pid)
echo "first web process ${wp:-none}" >>"$notes"
killed=$(now_ms)
kill -9 "$wp"
wait_line "$out" "^probe: revive ready 2 " 60 && echo "revive $(($(now_ms) - killed))" >>"$d/times"
cp "$d/root/launcher.log" "$d/log-after-one"
# Two more ends within the minute: the page is given up.
mkdir -p "$d/root/bridge-$pid"
wp=$(new_web_process $pid "$wp")
kill -9 "$wp"
wait_line "$out" "^probe: revive ready 3 " 60
wp=$(new_web_process $pid "$wp")
kill -9 "$wp"
echo "within $(($(now_ms) - killed))" >>"$d/times"
wid=$(refusal_window $pid)
echo "window ${wid:-none}" >>"$d/seen"
if [ -n "$wid" ]; then
  echo "web processes $(pgrep -P $pid -f WebKitWebProcess | wc -l)" >>"$d/seen"
  watch_words "$d/update-progress.txt" 6 "$d/words-refused"
  read_refusal "$wid"
fi
end_of $pid "$d/status"
[ -e "$d/root/bridge-$pid/stop" ] && echo "stop file" >>"$d/seen"
'
r="$work/revive"
cat "$r/notes" "$r/times" "$r/seen" 2>/dev/null
grep -v '^probe: event' "$r/out"
check "revive: the page answered after its web process was killed" grep -q '^probe: revive ready 2 ' "$r/out"
check "revive: the answers the dead page waited for were let go, the new page's answered" \
  grep -q '^probe: revive ready 2 {"ok":true,"value":"same answer"} {"ok":true,"value":"LIVE"}' "$r/out"
check "revive: the end is logged once, with WebKit's reason" \
  test "$(grep -c ' window.web_process_ended crashed$' "$r/log-after-one" 2>/dev/null)" = 1
check "revive: the second end too brings the page back" grep -q '^probe: revive ready 3 ' "$r/out"
check "revive: no answer reached a page it was not made for" bash -c "! grep -q '^probe: held answered' '$r/out'"
check "revive: no block was freed twice" bash -c "! grep -qi 'freed twice' '$r/err'"
check "revive: the third end within a minute shows the reason in its window" \
  bash -c "! grep -qx 'window none' '$r/seen'"
check "revive: no web process beside that window" grep -qx 'web processes 0' "$r/seen"
english="The launcher's window stopped working: its page ended 3 times within a minute (its process stopped unexpectedly). The launcher will close; start it again."
vietnamese="Cửa sổ launcher ngừng hoạt động: trang của nó đã dừng 3 lần trong vòng một phút (tiến trình của trang dừng đột ngột). Launcher sẽ đóng lại; hãy mở lại launcher."
check "revive: it says why, in Vietnamese first and then in English" \
  grep -qxF "selection: owned $vietnamese  $english" "$r/seen"
check "revive: the error stream holds the English" grep -qxF "$english" "$r/err"
check "revive: the giving up is logged" grep -q ' window.page_given_up crashed ends_in_a_minute=3$' "$r/root/launcher.log"
check "revive: three ends logged in all" test "$(grep -c ' window.web_process_ended crashed$' "$r/root/launcher.log")" = 3
check "revive: the engine was asked to stop" grep -qx 'stop file' "$r/seen"
check "revive: the launcher ended with status 1" grep -qx 1 "$r/status"
check "revive: a launcher on trial says nothing while its page is given up" \
  test "$(wc -l <"$r/words-refused" 2>/dev/null)" = 1

# ---- launcher ---------------------------------------------------------------------------------
run_session launcher '
mkdir -p "$d/The Isle"
printf "{\"language\": \"en\", \"theme\": \"violet\", \"reducedEffects\": true, \"sound\": false, \"gamePath\": \"%s\"}\n" "$d/The Isle" >"$d/root/settings.json"
wx=$(((1920 - 1672) / 2)); wy=$(((1080 - 941) / 2))
# The title bar, the navigation and the left column of the Settings screen (game folder,
# language, theme): what the saved settings show, and nothing that changes with the answers
# of the service.
window="1040x700+$wx+$wy"
nav() { xdotool mousemove $((wx + 120)) $((wy + 276 + 60 * $1)) click 1; xdotool mousemove $((wx + 900)) $((wy + 900)); }
# until the window shows the same picture twice, 0.5 s apart (60 s at most)
settle() {  # settle <file>
  shot "$d/a.png" "$window"
  for i in $(seq 1 120); do
    sleep 0.5
    shot "$1" "$window"
    [ "$(differ "$d/a.png" "$1")" -lt 50 ] 2>/dev/null && return 0
    cp "$1" "$d/a.png"
  done
  echo "never settled: $1" >>"$notes"
}
# until a click on <item> shows <picture> (120 s at most): a click before the page is back is lost
click_until() {  # click_until <item> <picture>
  local n=
  for i in $(seq 1 120); do
    nav "$1"
    sleep 0.3
    shot "$d/now.png" "$window"
    n=$(differ "$2" "$d/now.png")
    [ "${n:-99999999}" -lt 500 ] && return 0
  done
  echo "never shown again: $2 (last $n pixels off)" >>"$notes"
  return 1
}
"'"$build"'/OmbrevaleLauncher.exe" >"$d/out" 2>"$d/err" &
pid=$!
new_web_process $pid >/dev/null
sleep 3
settle "$d/overview.png"
nav 2
settle "$d/settings.png"
nav 0
settle "$d/overview-again.png"
wp=$(web_process_of $pid)
killed=$(now_ms)
kill -9 "$wp"
new_web_process $pid "$wp" >/dev/null
click_until 2 "$d/settings.png" && echo "settings again $(($(now_ms) - killed))" >>"$d/times"
cp "$d/now.png" "$d/settings-after.png"
kill $pid
end_of $pid "$d/status"
# The same wait from a start, for the figure.
started=$(now_ms)
"'"$build"'/OmbrevaleLauncher.exe" >>"$d/out" 2>>"$d/err" &
pid=$!
click_until 2 "$d/settings.png" && echo "settings at start $(($(now_ms) - started))" >>"$d/times"
kill $pid
end_of $pid "$d/status-second"
'
l="$work/launcher"
cat "$l/notes" "$l/times" 2>/dev/null
check "launcher: after the kill a click on Settings shows the screen it showed before (language, theme, game folder)" \
  grep -q '^settings again ' "$l/times"
check "launcher: the Settings screen differs from the Overview" \
  bash -c ". '$work/lib.sh'; [ \"\$(differ '$l/settings.png' '$l/overview.png')\" -gt 5000 ]"
check "launcher: the end is logged once" test "$(grep -c ' window.web_process_ended crashed$' "$l/root/launcher.log")" = 1
again=$(awk '$1 == "settings" && $2 == "again" { print $3 }' "$l/times")
at_start=$(awk '$1 == "settings" && $2 == "at" { print $4 }' "$l/times")
if [ -n "$again" ] && [ -n "$at_start" ]; then
  echo "figure: the launcher's Settings screen by a click, from the kill ${again} ms, from a start" \
    "${at_start} ms; ratio $(awk -v a="$again" -v b="$at_start" 'BEGIN { printf "%.2f", a / b }')"
fi
if [ -f "$l/settings-after.png" ]; then
  mkdir -p "$build/screenshots" && cp "$l/settings-after.png" "$build/screenshots/settings-after-web-process-kill.png"
fi

# ---- trial ------------------------------------------------------------------------------------
run_session trial '
out="$d/out"
on_trial
OV_PROBE_MODE=throw-after-first-command "'"$build"'/OmbrevaleProbe.exe" >"$out" 2>"$d/err" &
pid=$!
echo "pid $pid" >>"$d/seen"
wait_line "$out" "^probe: error" 120
wait_line "$d/update-progress.txt" " running " 60
watch_words "$d/update-progress.txt" 6 "$d/words-running"
wp=$(web_process_of $pid)
kill -STOP "$wp"
stopped=$(now_ms)
echo "stopped $stopped" >>"$d/seen"
watch_words "$d/update-progress.txt" 8 "$d/words-stopped"
# Hung past its bound: the window ends its web process and loads the page again.
new=$(new_web_process $pid "$wp") && echo "replaced $(($(now_ms) - stopped))" >>"$d/seen"
wait_line "$d/root/launcher.log" "window.web_process_ended unresponsive" 30
watch_words "$d/update-progress.txt" 8 "$d/words-replaced"
kill -9 "$new"
new_web_process $pid "$new" >/dev/null
# The page loaded again never says it is shown: its words go on for 30 s after its load, then stop.
for i in $(seq 1 600); do [ "$(grep -c "^probe: error" "$out")" -ge 3 ] && break; sleep 0.1; done
echo "third load $(now_ms)" >>"$d/seen"
watch_words "$d/update-progress.txt" 45 "$d/words-reloaded"
"'"$build"'/close_window" "$(window_of $pid)"
end_of $pid "$d/status"
cat "$d/update-progress.txt" >"$d/last-word" 2>/dev/null
'
t="$work/trial"
cat "$t/notes" "$t/seen" 2>/dev/null
tpid=$(awk '$1 == "pid" { print $2 }' "$t/seen")
stopped=$(awk '$1 == "stopped" { print $2 }' "$t/seen")
replaced=$(awk '$1 == "replaced" { print $2 }' "$t/seen")
third=$(awk '$1 == "third" { print $3 }' "$t/seen")
words() { wc -l <"$1" 2>/dev/null || echo 0; }
running_words() { grep -c " running " "$1" 2>/dev/null || echo 0; }
check "trial: it says it is on its way while its page lives ($(words "$t/words-running") words in 6 s)" \
  test "$(words "$t/words-running")" -ge 2
# A word already on its way at the stop may still land within the next beat or two.
check "trial: a hung web process stops the words within 6 s" \
  awk -v s="$stopped" '{ if ($1 - s > 6000) late++ } END { exit !(NR >= 1 && late == 0) }' "$t/words-stopped"
awk -v s="$stopped" 'END { printf "trial: last word %d ms after the stop\n", $1 - s }' "$t/words-stopped"
check "trial: the hung web process is ended and replaced 9 to 20 s after it stopped (${replaced:-never} ms)" \
  test "${replaced:-0}" -ge 9000 -a "${replaced:-99999}" -le 20000
check "trial: the hung page's end is logged once, with its reason" \
  test "$(grep -c ' window.web_process_ended unresponsive$' "$t/root/launcher.log")" = 1
check "trial: once the page is back the words go on" test "$(running_words "$t/words-replaced")" -ge 2
check "trial: after a kill its page is loaded again and the words go on" test "$(running_words "$t/words-reloaded")" -ge 2
last_running=$(awk '$3 == "running" { at = $1 } END { print at }' "$t/words-reloaded")
check "trial: a page that loaded and never says it is shown stops the words 30 s after its load ($(( ${last_running:-0} - ${third:-0} )) ms)" \
  test $(( ${last_running:-0} - ${third:-0} )) -ge 25000 -a $(( ${last_running:-0} - ${third:-0} )) -le 36000
check "trial: closed by the player it says so last" grep -Eqx "$tpid closed [0-9]+" "$t/last-word"
check "trial: closed by the player it ends with status 0" grep -qx 0 "$t/status"
check "trial: it did not confirm a page it never showed" test ! -e "$t/update-confirmation.txt"

# ---- hung -------------------------------------------------------------------------------------
run_session hung '
out="$d/out"
started=$(now_ms)
OV_PROBE_MODE=revive "'"$build"'/OmbrevaleProbe.exe" >"$out" 2>"$d/err" &
pid=$!
wait_line "$out" "^probe: revive ready 1 " 120 && echo "start $(($(now_ms) - started))" >>"$d/times"
wp=$(web_process_of $pid)
kill -STOP "$wp"
stopped=$(now_ms)
wait_line "$out" "^probe: revive ready 2 " 60 && echo "answers $(($(now_ms) - stopped))" >>"$d/times"
kill $pid
end_of $pid "$d/status"
'
h="$work/hung"
cat "$h/notes" "$h/times" 2>/dev/null
check "hung: a page whose web process was stopped (SIGSTOP) answers again" grep -q '^probe: revive ready 2 ' "$h/out"
check "hung: its end is logged once, with its reason" \
  test "$(grep -c ' window.web_process_ended unresponsive$' "$h/root/launcher.log")" = 1
hstart=$(awk '$1 == "start" { print $2 }' "$h/times")
hanswers=$(awk '$1 == "answers" { print $2 }' "$h/times")
if [ -n "$hstart" ] && [ -n "$hanswers" ]; then
  echo "figure: a stopped web process to a page that answers ${hanswers} ms; start to a page that" \
    "answers ${hstart} ms; ratio $(awk -v a="$hanswers" -v b="$hstart" 'BEGIN { printf "%.2f", a / b }')"
fi

# ---- confirm ----------------------------------------------------------------------------------
run_session confirm '
out="$d/out"
on_trial
OV_PROBE_MODE=shown-on-second-load "'"$build"'/OmbrevaleProbe.exe" >"$out" 2>"$d/err" &
pid=$!
echo "pid $pid" >>"$d/seen"
wait_line "$out" "^probe: waiting 1" 120
wp=$(web_process_of $pid)
kill -9 "$wp"
wait_line "$out" "^probe: shown on load 2 " 60
for i in $(seq 1 100); do [ -s "$d/update-confirmation.txt" ] && break; sleep 0.1; done
kill $pid
end_of $pid "$d/status"
'
c="$work/confirm"
cat "$c/notes" 2>/dev/null
cpid=$(awk '$1 == "pid" { print $2 }' "$c/seen")
check "confirm: the page loaded again showed" grep -q '^probe: shown on load 2 {"ok":true,"value":null}' "$c/out"
check "confirm: the launcher on trial confirmed" grep -Eqx "$cpid [0-9.]+" "$c/update-confirmation.txt"

start=$(awk '$1 == "start" { print $2 }' "$r/times")
revive=$(awk '$1 == "revive" { print $2 }' "$r/times")
if [ -n "$start" ] && [ -n "$revive" ]; then
  echo "figure: kill to a page that answers ${revive} ms; start to a page that answers ${start} ms;" \
    "ratio $(awk -v a="$revive" -v b="$start" 'BEGIN { printf "%.2f", a / b }')"
fi
echo "web process checks failed: $failures"
[ "$failures" -eq 0 ]
