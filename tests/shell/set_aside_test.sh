#!/usr/bin/env bash
# The notice of the player's data set aside, under the real window (Xvfb) with the real launcher.
# A data folder holds a folder where the settings file belongs, which the start sets aside (the
# settings then come from their backup copy: English, violet, reduced effects, no sound):
#   kills   the page's web process is killed at moments from the page's first picture on, and
#           after the notice shows: each time, the page that comes back shows the notice again;
#           once the player has closed it (Escape), it is no longer kept, and a kill brings it back
#           no more;
#   starts  a launcher closed with the notice open (the desktop's close) shows it at its next
#           start; one closed after the player closed it does not.
# The notice is seen by the shade it lays over the navigation column, which nothing else on these
# screens changes. Prints how many kills lost the notice; given a second launcher (one built from
# an earlier page, say) it kills that one at the same moments in the same run, for comparison.
# usage: set_aside_test.sh <build dir> [baseline launcher]
set -uo pipefail
build=$1
baseline=${2:-}
work=$(mktemp -d)
trap '[ "${KEEP:-}" ] || rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"
. "$(dirname "$0")/sessions.sh"

# Kill moments: "w1000", 1 s after the page's web process started (while the page loads); then
# after the page first drew, in ms (the notice comes with its first answers, so the first of them
# may fall before it and those after on it); "shown": once the notice shows.
moments="w1000 0 250 500 750 1000 1500 2000 3000 shown"

cat >>"$work/lib.sh" <<'EOS'
wx=$(((1920 - 1672) / 2)); wy=$(((1080 - 941) / 2))
# The navigation column (logo, the screens' names): what the notice's shade darkens.
nav="210x300+$((wx + 14))+$((wy + 250))"
# A data folder with the settings' backup copy alone, and with a folder where the settings file
# belongs too (planted).
unplanted() {
  rm -rf "$d/root"
  mkdir -p "$d/root"
  chmod 700 "$d/root"
  printf '{"language":"en","theme":"violet","reducedEffects":true,"sound":false}\n' \
    >"$d/root/settings.backup.json"
}
plant() {
  unplanted
  mkdir "$d/root/settings.json"
}
# Whether a picture shows something drawn, not a plain background (its pixels' spread: a few
# hundredths under the notice's shade, none for the window's background).
drawn() { [ "$(convert "$1" -format '%[fx:int(standard_deviation*1000)]' info: 2>/dev/null || echo 0)" -ge 15 ]; }
# until the navigation column shows a drawn picture twice alike, 0.3 s apart, that differs from
# <unlike> when one is given (90 s at most); the picture goes to <out>
settled() {  # settled <out> [unlike]
  local prev="$d/prev.png"
  shot "$prev" "$nav"
  for i in $(seq 1 300); do
    sleep 0.3
    shot "$1" "$nav"
    if drawn "$1" && [ "$(differ "$prev" "$1")" -lt 40 ] &&
      { [ -z "${2:-}" ] || [ "$(differ "$2" "$1")" -gt 3000 ]; }; then
      return 0
    fi
    cp "$1" "$prev"
  done
  echo "never settled: $(basename "$1")" >>"$notes"
  return 1
}
# until the window shows <reference>'s picture in the navigation column (<seconds> at most)
looks_like() {  # looks_like <reference> <seconds>
  local n=
  for i in $(seq 1 $(($2 * 5))); do
    shot "$d/now.png" "$nav"
    n=$(differ "$1" "$d/now.png")
    [ "$n" -lt 300 ] && return 0
    sleep 0.2
  done
  echo "not $(basename "$1") within $2 s (last $n pixels off)" >>"$notes"
  return 1
}
# until the window shows the notice ("back") or the page without it for 5 s ("lost"); the
# notice comes with the page's first answers, well within that (90 s at most)
notice_or_lost() {
  local plain=0 n=
  for i in $(seq 1 450); do
    shot "$d/now.png" "$nav"
    [ "$(differ "$d/notice.png" "$d/now.png")" -lt 300 ] && { echo back; return 0; }
    n=$(differ "$d/plain.png" "$d/now.png")
    if [ "$n" -lt 300 ]; then plain=$((plain + 1)); else plain=0; fi
    [ "$plain" -ge 25 ] && { echo lost; return 0; }
    sleep 0.2
  done
  echo "neither the notice nor the page within 90 s (last $n pixels off the page)" >>"$notes"
  echo unknown
}
# The page shows without the notice and keeps so for 3 s (the notice comes with the page's first
# answers, well within that).
stays_plain() {
  looks_like "$d/plain.png" 60 || return 1
  for i in $(seq 1 15); do
    sleep 0.2
    shot "$d/now.png" "$nav"
    [ "$(differ "$d/plain.png" "$d/now.png")" -lt 300 ] || {
      echo "the notice came back" >>"$notes"
      return 1
    }
  done
}
close_notice() {  # close_notice <pid>: Escape, as a player closes it
  local w
  w=$(window_of "$1")
  xdotool windowfocus --sync "$w" 2>/dev/null
  xdotool key Escape
}
wait_gone() {  # wait_gone <file>: until it is removed (30 s at most)
  for i in $(seq 1 300); do [ -e "$1" ] || return 0; sleep 0.1; done
  echo "still there: $(basename "$1")" >>"$notes"
  return 1
}
# until the navigation column shows the page's first picture, with or without the notice (60 s
# at most)
page_drawn() {
  for i in $(seq 1 300); do
    shot "$d/now.png" "$nav"
    drawn "$d/now.png" && return 0
    sleep 0.1
  done
  echo "the page never drew" >>"$notes"
  return 1
}
# until <pid> has a web process other than <old> (printed), or gives its page up: it shows why in
# the refusal's window (printed as "refusal <window>"), or ends (30 s at most)
next_web_process() {  # next_web_process <pid> <old>
  local wp= w=
  for i in $(seq 1 300); do
    wp=$(web_process_of "$1")
    [ -n "$wp" ] && [ "$wp" != "$2" ] && { echo "$wp"; return 0; }
    w=$(xdotool search --onlyvisible --name '^OMBREVALE — Launcher$' 2>/dev/null | head -1)
    [ -n "$w" ] && { echo "refusal $w"; return 1; }
    alive "$1" || return 1
    sleep 0.1
  done
  echo "no new web process of $1, which still runs" >>"$notes"
  return 1
}
# One start of <launcher> on a planted folder; its page's web process killed <moment> ms after the
# page first drew, "w<ms>" after the web process started, or once the notice shows ("shown").
# "<label> <moment> back" goes to $d/kills when the page that comes back shows the notice, "… lost"
# when it shows the page without it. A launcher that gives its page up at the kill (as it does for
# a web process that ends as it starts: on a busy machine one killed 1 s after it started may not
# have begun yet) tells why in its window, which is closed as the player does, and is started
# again: "… back-at-next-start" or "… lost-at-next-start".
kill_at() {  # kill_at <launcher> <moment> <label>
  plant
  "$1" >>"$d/out" 2>>"$d/err" &
  local pid=$! wp born verdict
  wp=$(new_web_process $pid)
  born=$(now_ms)
  case "$2" in
    shown) looks_like "$d/notice.png" 60 ;;
    w*) while [ "$(now_ms)" -lt $((born + ${2#w})) ]; do sleep 0.02; done ;;
    *)
      page_drawn
      born=$(now_ms)
      while [ "$(now_ms)" -lt $((born + $2)) ]; do sleep 0.02; done
      ;;
  esac
  kill -9 "$wp"
  if wp=$(next_web_process $pid "$wp"); then
    verdict=$(notice_or_lost)
  else
    # Its reason's window closed as the player does: Enter presses its button.
    case "$wp" in
      refusal*)
        xdotool windowfocus --sync "${wp#refusal }" 2>/dev/null
        xdotool key Return
        ;;
    esac
    end_of $pid "$d/status"
    echo "$3 $2: the launcher gave its page up at the kill:" \
      "$(grep -ho 'window.page_given_up.*' "$d/root/launcher.log" 2>/dev/null | tail -1)," \
      "status $(cat "$d/status")" >>"$notes"
    "$1" >>"$d/out" 2>>"$d/err" &
    pid=$!
    wp=$(new_web_process $pid)
    verdict="$(notice_or_lost)-at-next-start"
  fi
  echo "$3 $2 $verdict" >>"$d/kills"
  if [ "$2" = shown ] && [ "$3" = launcher ]; then
    # Closed by the player: no longer kept, and a kill brings it back no more.
    close_notice $pid
    looks_like "$d/plain.png" 30 && echo "closed" >>"$d/seen"
    wait_gone "$d/root/set-aside-notes.json" && echo "let go" >>"$d/seen"
    kill -9 "$wp"
    new_web_process $pid "$wp" >/dev/null
    stays_plain && echo "not back after closed" >>"$d/seen"
  fi
  kill $pid
  end_of $pid "$d/status"
}
EOS

run_session notice '
# The page without the notice, then with it, as the references.
unplanted
"'"$build"'/OmbrevaleLauncher.exe" >>"$d/out" 2>>"$d/err" &
pid=$!
settled "$d/plain.png"
kill $pid
end_of $pid "$d/status"
plant
"'"$build"'/OmbrevaleLauncher.exe" >>"$d/out" 2>>"$d/err" &
pid=$!
settled "$d/notice.png" "$d/plain.png" && import -window root "$d/notice-window.png" 2>/dev/null
kill $pid
end_of $pid "$d/status"
for m in '"$moments"'; do kill_at "'"$build"'/OmbrevaleLauncher.exe" $m launcher; done
if [ -n "'"$baseline"'" ]; then
  for m in '"$moments"'; do kill_at "'"$baseline"'" $m baseline; done
fi
# Closed with the notice open: shown at the next start; closed after the player closed it: not.
plant
"'"$build"'/OmbrevaleLauncher.exe" >>"$d/out" 2>>"$d/err" &
pid=$!
looks_like "$d/notice.png" 60
"'"$build"'/close_window" "$(window_of $pid)"
end_of $pid "$d/status-closed-open"
"'"$build"'/OmbrevaleLauncher.exe" >>"$d/out" 2>>"$d/err" &
pid=$!
looks_like "$d/notice.png" 60 && echo "shown at the next start" >>"$d/seen"
close_notice $pid
looks_like "$d/plain.png" 30
wait_gone "$d/root/set-aside-notes.json"
"'"$build"'/close_window" "$(window_of $pid)"
end_of $pid "$d/status-closed-after"
"'"$build"'/OmbrevaleLauncher.exe" >>"$d/out" 2>>"$d/err" &
pid=$!
stays_plain && echo "not at the start after" >>"$d/seen"
kill $pid
end_of $pid "$d/status"
'
n="$work/notice"
cat "$n/notes" "$n/kills" "$n/seen" 2>/dev/null
check "the references: the notice darkens the navigation column" \
  bash -c ". '$work/lib.sh'; [ \"\$(differ '$n/plain.png' '$n/notice.png')\" -gt 3000 ]"
for m in $moments; do
  check "kills: a kill at $m brings the notice back" grep -Eqx "launcher $m back(-at-next-start)?" "$n/kills"
done
check "kills: closed by the player, the notice goes" grep -qx "closed" "$n/seen"
check "kills: closed by the player, it is no longer kept" grep -qx "let go" "$n/seen"
check "kills: closed by the player, a kill brings it back no more" grep -qx "not back after closed" "$n/seen"
check "starts: a launcher closed with the notice open ended with status 0" grep -qx 0 "$n/status-closed-open"
check "starts: a launcher closed with the notice open shows it at its next start" grep -qx "shown at the next start" "$n/seen"
check "starts: one closed after the player closed it does not" grep -qx "not at the start after" "$n/seen"
total=$(echo $moments | wc -w)
lost=$(grep -Ec '^launcher .* lost(-at-next-start)?$' "$n/kills" 2>/dev/null)
echo "figure: kills that lost the notice: ${lost:-0} of $total"
if [ -n "$baseline" ]; then
  before=$(grep -Ec '^baseline .* lost(-at-next-start)?$' "$n/kills" 2>/dev/null)
  echo "figure: the baseline launcher lost it in ${before:-0} of $total kills at the same moments"
fi
if [ -f "$n/notice-window.png" ]; then
  mkdir -p "$build/screenshots" && cp "$n/notice-window.png" "$build/screenshots/set-aside-notice.png"
fi
echo "set-aside notice checks failed: $failures"
[ "$failures" -eq 0 ]
