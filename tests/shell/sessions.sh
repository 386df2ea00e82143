# Sourced by the window tests that run the real window under Xvfb in sessions of their own, once
# `build` and `work` are set: each session is a script with its own home and data folders and its
# own display, and shares the waits below (each says what it saw when its bound passes).

cat >"$work/lib.sh" <<'EOS'
now_ms() { date +%s%3N; }
# As an updater starts a launcher on trial: the files for its confirmation and its words.
on_trial() { export OV_UPDATE_CONFIRMATION_FILE="$d/update-confirmation.txt" OV_UPDATE_PROGRESS_FILE="$d/update-progress.txt"; }
# until a line of <file> matches <pattern>, <seconds> at most
wait_line() {  # wait_line <file> <pattern> <seconds>
  for i in $(seq 1 $(($3 * 10))); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "never seen in $(basename "$1"): $2" >>"$notes"
  return 1
}
web_process_of() { pgrep -P "$1" -f WebKitWebProcess 2>/dev/null | head -1; }
# until <pid> has a web process other than <old> (30 s at most); prints it
new_web_process() {  # new_web_process <pid> [old]
  local wp=
  for i in $(seq 1 300); do
    wp=$(web_process_of "$1")
    [ -n "$wp" ] && [ "$wp" != "${2:-}" ] && { echo "$wp"; return 0; }
    sleep 0.1
  done
  echo "no new web process of $1 (old ${2:-none})" >>"$notes"
  return 1
}
# until <pid> has ended (30 s at most, then killed); its status goes to <file>
end_of() {  # end_of <pid> <file>
  for i in $(seq 1 300); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$1" 2>/dev/null && { echo "still running" >>"$notes"; kill -9 "$1"; }
  wait "$1"
  echo "$?" >"$2"
}
# the launcher's words on its way, as they change, for <seconds> by the clock: one line
# "<ms> <word>" each
watch_words() {  # watch_words <progress file> <seconds> <out>
  local last= now until=$(($(now_ms) + $2 * 1000))
  while [ "$(now_ms)" -lt "$until" ]; do
    now=$(cat "$1" 2>/dev/null)
    [ "$now" != "$last" ] && { echo "$(now_ms) $now" >>"$3"; last=$now; }
    sleep 0.1
  done
}
# The refusal's window once it shows (60 s at most), or nothing when <pid> ends first.
refusal_window() {
  local w=
  for i in $(seq 1 600); do
    w=$(xdotool search --onlyvisible --name '^OMBREVALE — Launcher$' 2>/dev/null | head -1)
    [ -n "$w" ] && break
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  echo "$w"
}
# The window of <pid> once it shows (30 s at most).
window_of() {
  local w=
  for i in $(seq 1 300); do
    w=$(xdotool search --pid "$1" --onlyvisible 2>/dev/null | head -1)
    [ -z "$w" ] && w=$(xdotool search --onlyvisible --name '^OMBREVALE — LIVE' 2>/dev/null | head -1)
    [ -n "$w" ] && break
    sleep 0.1
  done
  echo "$w"
}
# Whether <pid> runs: it exists and has not ended (a zombie waiting for its parent has).
alive() {
  local st
  st=$(sed 's/.*) //' /proc/"$1"/stat 2>/dev/null | cut -d" " -f1)
  [ -n "$st" ] && [ "$st" != Z ]
}
# How old <pid> is, in ms (to the kernel's 10 ms ticks).
age_ms() {
  local up ticks
  read -r up _ </proc/uptime
  ticks=$(sed 's/.*) //' /proc/"$1"/stat 2>/dev/null | cut -d" " -f20)
  [ -n "$ticks" ] && awk -v u="$up" -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%d", u * 1000 - t * 1000 / hz }'
}
# The threads of a process, by name, one a line.
threads_of() { cat /proc/"$1"/task/*/comm 2>/dev/null; }
# The window's picture, cropped to <geometry> and at half its size, in <file>.
shot() { import -window root -crop "$2" +repage png:- 2>/dev/null | convert - -scale 50% "$1" 2>/dev/null; }
# Pixels that differ between two pictures beyond a small fuzz (a picture missing: all of them).
differ() {
  local n
  n=$(compare -metric AE -fuzz 12% "$1" "$2" null: 2>&1)
  case "$n" in '' | *[!0-9.e+]*) echo 99999999 ;; *) awk -v n="$n" 'BEGIN { print int(n) }' ;; esac
}
EOS
cat >>"$work/lib.sh" <<EOS
# Reads the refusal's window <wid> as a player does: the focus moved along its parts until one
# holds the primary selection (what it then holds goes to \$d/seen as "selection: …"), then Enter
# closes it.
read_refusal() {  # read_refusal <wid>
  local now=
  xdotool windowfocus --sync "\$1" 2>/dev/null
  for i in \$(seq 1 4); do
    xdotool key Tab
    for j in \$(seq 1 25); do
      now=\$("$build/primary_selection")
      case "\$now" in owned*) break 2 ;; esac
      sleep 0.2
    done
  done
  echo "selection: \$now" >>"\$d/seen"
  xdotool windowfocus --sync "\$1" 2>/dev/null
  xdotool key Return
}
EOS

session_env() {  # session_env <name>: the session's own home and data folders
  cat <<EOS
#!/usr/bin/env bash
set -u
d="$work/$1"
mkdir -p "\$d/home" "\$d/local" "\$d/root"
export HOME="\$d/home" XDG_CACHE_HOME="\$d/cache" XDG_DATA_HOME="\$d/data" XDG_CONFIG_HOME="\$d/config"
export LOCALAPPDATA="\$d/local" OMBREVALE_DATA_DIR="\$d/root" NO_AT_BRIDGE=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1
notes="\$d/notes"
: >"\$notes"
. "$work/lib.sh"
EOS
}

# Writes the session's script; `$work/<name>.sh` runs it.
write_session() {  # write_session <name> <script body>
  { session_env "$1"; echo "$2"; echo true; } >"$work/$1.sh"
  chmod +x "$work/$1.sh"
}

run_session() {  # run_session <name> <script body>
  write_session "$1" "$2"
  xvfb-run -a -s "-screen 0 1920x1080x24" "$work/$1.sh"
}
