#!/bin/sh
# Replaces the launcher once it has exited: waits for the launcher and the companion engine to
# end, clears the staging and backup folders of earlier updates, unpacks the archive into a
# staging folder, backs the current executable up, puts the new one in place through a temporary
# name and a rename, and starts it. The new launcher is kept only once it says that its window
# shows the page; "OK" goes to update-result.txt only then. When something failed, or the new
# launcher ends or says nothing in time, it is ended, the old files are put back, the reason is
# recorded, this attempt's staging folder and the archive are removed and the old launcher is
# started.
#
# update-native.sh -Archive FILE -Destination DIR -LauncherId PID -StateDirectory DIR
#
# The launcher hands over the locks of its update turn (on the data folder and on the install
# folder) as descriptors 3 and 4: held here until the end, they keep any other launcher from
# starting an update on either folder, or from reading this one's outcome before it is written.

Archive=
Destination=
LauncherId=
StateDirectory=
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || { echo "update-native.sh: $1 needs a value" >&2; exit 2; }
  case "$1" in
    -Archive) Archive=$2 ;;
    -Destination) Destination=$2 ;;
    -LauncherId) LauncherId=$2 ;;
    -StateDirectory) StateDirectory=$2 ;;
    *) echo "update-native.sh: unknown parameter $1" >&2; exit 2 ;;
  esac
  shift 2
done

# The files the update replaces, relative to the install and the staging folder.
UPDATE_FILES="OmbrevaleLauncher.exe"
LAUNCHER_FILE="OmbrevaleLauncher.exe"
ENGINE_FILE="OmbrevaleEngine.exe"
# How long the old launcher and the engine may take to end, in seconds.
LAUNCHER_WAIT=${OV_UPDATE_LAUNCHER_WAIT_SECONDS:-300}
ENGINE_WAIT=${OV_UPDATE_ENGINE_WAIT_SECONDS:-30}
# How long the new launcher may take to show its page: a slow machine's first start included.
CONFIRM_WAIT=${OV_UPDATE_CONFIRM_WAIT_SECONDS:-60}
# How long a new launcher that is ended may take to go before it is killed.
END_WAIT=${OV_UPDATE_END_WAIT_SECONDS:-5}

full_path() {
  (cd "$1" 2>/dev/null && pwd -P)
}

Destination=$(full_path "$Destination") || exit 1
StateDirectory=$(full_path "$StateDirectory") || exit 1
case "$LauncherId" in
  '' | *[!0-9]*) exit 1 ;;
esac

stamp() {
  date +%Y%m%d-%H%M%S
}
backup_dir="$StateDirectory/before-update-$(stamp)"
stage_dir="$StateDirectory/update-stage-$(stamp)"
result_file="$StateDirectory/update-result.txt"
confirm_file="$StateDirectory/update-confirmation.txt"
replaced=""
failure=""

# A message of several lines becomes one.
one_line() {
  printf '%s' "$1" | tr '\r\n' '  ' | sed 's/  */ /g; s/^ //; s/ $//'
}

# The time since the machine started, in hundredths of a second, read without a process.
now_cs() {
  read -r up _ </proc/uptime
  up="${up%.*}${up#*.}"
  while [ "${#up}" -gt 1 ] && [ "${up#0}" != "$up" ]; do up=${up#0}; done
  echo "$up"
}

# Whether `seconds` have passed since `start` (from now_cs).
passed() {
  [ $(($(now_cs) - $1)) -ge $(($2 * 100)) ]
}

# Running and not a zombie: a process that has exited but is not yet reaped counts as ended.
is_running() {
  kill -0 "$1" 2>/dev/null || return 1
  stat=
  read -r stat 2>/dev/null <"/proc/$1/stat"
  state=${stat##*) }
  [ "${state%% *}" != "Z" ]
}

# The launcher's own engine: one that runs from the data root's runtime folder and talks to the
# launcher through its bridge folder, bridge-<its process id> (another launcher open on the same
# data folder keeps its engine, and the update does not wait for it), or, in older installs, one
# that runs from the install folder's resources folder.
own_engine() {
  tr '\000' '\n' 2>/dev/null <"/proc/$1/cmdline" | grep -q "/bridge-$LauncherId\$"
}
engine_running() {
  # One listing of every process's executable link, read without a process per entry.
  QUOTING_STYLE=literal ls -l /proc/[0-9]*/exe 2>/dev/null | {
    while IFS= read -r line; do
      case "$line" in
        *" -> "*) ;;
        *) continue ;;
      esac
      link=${line%% -> *}
      link=${link##* }
      target=${line#* -> }
      target=${target% (deleted)}
      pid=${link#/proc/}
      pid=${pid%/exe}
      case "$target" in
        "$StateDirectory"/runtime/*/"$ENGINE_FILE")
          if own_engine "$pid" && is_running "$pid"; then exit 0; fi
          ;;
        "$Destination"/resources/"$ENGINE_FILE")
          if is_running "$pid"; then exit 0; fi
          ;;
      esac
    done
    exit 1
  }
}

# Copies under a temporary name beside the target, then renames it over the target, so the
# target is never half written.
put_copy() {
  tmp="$2.update-tmp"
  if ! out=$(cp "$1" "$tmp" 2>&1 && chmod 755 "$tmp" 2>&1 && mv -f "$tmp" "$2" 2>&1); then
    rm -f "$tmp"
    failure=$(one_line "$out")
    return 1
  fi
}

# Puts a staged entry in place. The file it replaces stays beside it under a side name (a
# second link to it, or the file itself renamed where the file system has no links), so that
# putting it back is a rename, which needs no free space.
replace_entry() {
  target="$Destination/$1"
  tmp="$target.update-tmp"
  side="$target.update-old"
  rm -f "$side"
  if ! out=$(cp "$stage_dir/$1" "$tmp" 2>&1 && chmod 755 "$tmp" 2>&1); then
    rm -f "$tmp"
    failure=$(one_line "$out")
    return 1
  fi
  if [ -e "$target" ] && ! ln -f "$target" "$side" 2>/dev/null; then
    if ! out=$(mv -f "$target" "$side" 2>&1); then
      rm -f "$tmp"
      failure=$(one_line "$out")
      return 1
    fi
  fi
  if ! out=$(mv -f "$tmp" "$target" 2>&1); then
    rm -f "$tmp"
    if [ -e "$target" ]; then rm -f "$side"; else mv -f "$side" "$target"; fi
    failure=$(one_line "$out")
    return 1
  fi
}

# Puts a replaced entry's previous file back: by rename from its side name, else from the copy
# in the backup folder.
restore_entry() {
  target="$Destination/$1"
  if [ -e "$target.update-old" ] && mv -f "$target.update-old" "$target" 2>/dev/null; then
    return 0
  fi
  [ -e "$backup_dir/$1" ] && put_copy "$backup_dir/$1" "$target"
}

# The staging and backup folders of earlier updates: only folders named as this script names
# them, each a folder itself (a link at such a name is left alone).
STAMP_GLOB='[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]-[0-9][0-9][0-9][0-9][0-9][0-9]'
remove_earlier_sets() {
  for dir in "$StateDirectory"/update-stage-* "$StateDirectory"/before-update-*; do
    case "${dir##*/}" in
      update-stage-$STAMP_GLOB | before-update-$STAMP_GLOB) ;;
      *) continue ;;
    esac
    if [ -d "$dir" ] && [ ! -h "$dir" ]; then
      rm -rf -- "$dir"
    fi
  done
}

# Starts the launcher from the install folder in a session of its own, without the update's
# locks; started_pid is its process. Given a file, the launcher confirms there that its window
# shows the page.
start_launcher() {
  cd "$Destination" || return 1
  if command -v setsid >/dev/null 2>&1; then
    OV_UPDATE_CONFIRMATION_FILE=$1 setsid "$Destination/$LAUNCHER_FILE" </dev/null >/dev/null 2>&1 3>&- 4>&- &
  else
    OV_UPDATE_CONFIRMATION_FILE=$1 "$Destination/$LAUNCHER_FILE" </dev/null >/dev/null 2>&1 3>&- 4>&- &
  fi
  started_pid=$!
}

# Ends the started launcher with what it started in its session: asked first, then killed.
end_started() {
  kill -TERM -"$started_pid" 2>/dev/null || kill -TERM "$started_pid" 2>/dev/null
  since=$(now_cs)
  while is_running "$started_pid" && ! passed "$since" "$END_WAIT"; do
    sleep 0.1
  done
  kill -KILL -"$started_pid" 2>/dev/null || kill -KILL "$started_pid" 2>/dev/null
  wait "$started_pid" 2>/dev/null
}

# The new launcher is kept once it has written its own process id to the confirmation file it
# was given, which it does when its window shows the page. One that ends first, with any status,
# or says nothing within CONFIRM_WAIT seconds, is not.
await_confirmation() {
  since=$(now_cs)
  while :; do
    if [ -f "$confirm_file" ]; then
      confirmed_pid=
      read -r confirmed_pid _ 2>/dev/null <"$confirm_file"
      [ "$confirmed_pid" = "$started_pid" ] && return 0
    fi
    if ! is_running "$started_pid"; then
      # What it left running in its session goes with it (while it is not yet reaped, its
      # number names no other process).
      kill -KILL -"$started_pid" 2>/dev/null
      wait "$started_pid"
      status=$?
      failure="The new launcher ended before it showed its page (exit status $status). The previous launcher was put back."
      return 1
    fi
    if passed "$since" "$CONFIRM_WAIT"; then
      end_started
      failure="The new launcher did not show its page within $CONFIRM_WAIT seconds. The previous launcher was put back."
      return 1
    fi
    sleep 0.1
  done
}

unpack() {
  if command -v unzip >/dev/null 2>&1; then
    out=$(unzip -q -o "$Archive" -d "$stage_dir" 2>&1 </dev/null)
    status=$?
    # 1 is a warning only (for example a stripped "../" in an entry name).
    [ "$status" -le 1 ] && return 0
  elif command -v python3 >/dev/null 2>&1; then
    out=$(python3 -m zipfile -e "$Archive" "$stage_dir" 2>&1 </dev/null) && return 0
  else
    out="unzip is not installed"
  fi
  failure=$(one_line "$out")
  [ -n "$failure" ] || failure="The update archive cannot be unpacked."
  return 1
}

guarded() {
  since=$(now_cs)
  while is_running "$LauncherId"; do
    if passed "$since" "$LAUNCHER_WAIT"; then
      failure="The launcher did not exit. Update cancelled."
      launcher_still_running=1
      return 1
    fi
    sleep 0.3
  done

  since=$(now_cs)
  while engine_running; do
    if passed "$since" "$ENGINE_WAIT"; then
      failure="The game service is still running. Update cancelled."
      return 1
    fi
    sleep 0.3
  done

  # An update whose outcome could not be recorded does not begin.
  if ! out=$( (: >"$result_file" && rm -f "$result_file") 2>&1); then
    failure=$(one_line "$out")
    return 1
  fi

  remove_earlier_sets
  if ! out=$(mkdir -p "$stage_dir" 2>&1); then
    failure=$(one_line "$out")
    return 1
  fi
  unpack || return 1

  for entry in $UPDATE_FILES; do
    if [ ! -f "$stage_dir/$entry" ] || [ -h "$stage_dir/$entry" ]; then
      failure="Missing update file $entry"
      return 1
    fi
  done

  for entry in $UPDATE_FILES; do
    if ! out=$(mkdir -p "$(dirname "$backup_dir/$entry")" 2>&1); then
      failure=$(one_line "$out")
      return 1
    fi
    if [ -e "$Destination/$entry" ]; then
      if ! out=$(cp -p "$Destination/$entry" "$backup_dir/$entry" 2>&1); then
        failure=$(one_line "$out")
        return 1
      fi
    fi
    replace_entry "$entry" || return 1
    replaced="$replaced $entry"
  done

  rm -f "$confirm_file"
  if ! start_launcher "$confirm_file"; then
    failure="The new launcher could not be started."
    return 1
  fi
  await_confirmation || return 1
  new_launcher_kept=1
  if ! out=$( (printf 'OK\n' >"$result_file") 2>&1); then
    failure=$(one_line "$out")
    return 1
  fi
  return 0
}

launcher_still_running=0
new_launcher_kept=0
if guarded; then
  for entry in $replaced; do rm -f "$Destination/$entry.update-old"; done
  exit 0
fi
# The new launcher showed its page: it stays, and reads the missing outcome itself.
if [ "$new_launcher_kept" = 1 ]; then
  for entry in $replaced; do rm -f "$Destination/$entry.update-old"; done
  exit 1
fi

restored=1
for entry in $replaced; do
  restore_entry "$entry" || restored=0
done
# A failed attempt leaves neither its staged copy nor the archive behind to fill the disk, nor
# a backup of a launcher that is back in place.
rm -rf -- "$stage_dir"
rm -f -- "$Archive"
[ "$restored" = 1 ] && rm -rf -- "$backup_dir"
recorded=0
(printf '%s\n' "$failure" >"$result_file") 2>/dev/null && recorded=1
# The outcome is final: other launchers may read it from here on.
exec 3>&- 4>&-
# Two launchers must not run at once.
[ "$launcher_still_running" = 1 ] && exit 1
# The old launcher comes back even when its outcome could not be recorded (the launcher then
# reads it as missing), but not the launcher that failed.
[ "$restored" = 1 ] || exit 1
start_launcher || exit 1
[ "$recorded" = 1 ] || exit 1
exit 0
