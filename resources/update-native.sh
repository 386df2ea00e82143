#!/bin/sh
# Replaces the launcher once it has exited: waits for the launcher and the companion engine to
# end, clears the staging and backup folders of earlier updates, unpacks the archive into a
# staging folder, backs the current executable up, puts the new one in place through a temporary
# name and a rename, and starts it. "OK" goes to update-result.txt only once the new launcher has
# kept running (or ended well) for its first seconds; when something failed, or the new launcher
# cannot run, the old files are put back, the reason is recorded and the old launcher started.
#
# update-native.sh -Archive FILE -Destination DIR -LauncherId PID -StateDirectory DIR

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
# How long the new launcher must keep running, unless it ends well, before the update counts.
START_CHECK=${OV_UPDATE_START_CHECK_SECONDS:-5}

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
replaced=""
failure=""

# A message of several lines becomes one.
one_line() {
  printf '%s' "$1" | tr '\r\n' '  ' | sed 's/  */ /g; s/^ //; s/ $//'
}

# Running and not a zombie: a launcher that has exited but is not yet reaped counts as ended.
is_running() {
  kill -0 "$1" 2>/dev/null || return 1
  state=$(sed -n 's/^.*) \(.\).*$/\1/p' "/proc/$1/stat" 2>/dev/null)
  [ "$state" != "Z" ]
}

# An engine runs from the data root's runtime folder (or, in older installs, from the install
# folder's resources folder).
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
      case "$target" in
        "$StateDirectory"/runtime/*/"$ENGINE_FILE" | "$Destination"/resources/"$ENGINE_FILE")
          pid=${link#/proc/}
          pid=${pid%/exe}
          if is_running "$pid"; then exit 0; fi
          ;;
      esac
    done
    exit 1
  }
}

# Copies under a temporary name beside the target, then renames it over the target, so the
# target is never half written.
put_in_place() {
  tmp="$2.update-tmp"
  if ! out=$(cp "$1" "$tmp" 2>&1 && chmod 755 "$tmp" 2>&1 && mv -f "$tmp" "$2" 2>&1); then
    rm -f "$tmp"
    failure=$(one_line "$out")
    return 1
  fi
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

# Starts the launcher from the install folder in a session of its own; started_pid is its
# process.
start_launcher() {
  cd "$Destination" || return 1
  if command -v setsid >/dev/null 2>&1; then
    setsid "$Destination/$LAUNCHER_FILE" </dev/null >/dev/null 2>&1 &
  else
    "$Destination/$LAUNCHER_FILE" </dev/null >/dev/null 2>&1 &
  fi
  started_pid=$!
}

# The new launcher counts as started once it has run for START_CHECK seconds, or ended well
# before that; one that cannot be executed or ends with a failure does not.
check_started() {
  tenths=$((START_CHECK * 10))
  while [ "$tenths" -gt 0 ]; do
    if ! is_running "$started_pid"; then
      wait "$started_pid"
      status=$?
      [ "$status" -eq 0 ] && return 0
      failure="The new launcher did not start (exit status $status). The previous launcher was put back."
      return 1
    fi
    sleep 0.1
    tenths=$((tenths - 1))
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
  started=$(date +%s)
  while is_running "$LauncherId"; do
    if [ $(($(date +%s) - started)) -ge "$LAUNCHER_WAIT" ]; then
      failure="The launcher did not exit. Update cancelled."
      launcher_still_running=1
      return 1
    fi
    sleep 0.3
  done

  started=$(date +%s)
  while engine_running; do
    if [ $(($(date +%s) - started)) -ge "$ENGINE_WAIT" ]; then
      failure="The game service is still running. Update cancelled."
      return 1
    fi
    sleep 0.3
  done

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
    put_in_place "$stage_dir/$entry" "$Destination/$entry" || return 1
    replaced="$replaced $entry"
  done

  # The outcome must be writable before the new launcher starts: once it runs it is kept.
  if ! out=$( (: >"$result_file" && rm -f "$result_file") 2>&1); then
    failure=$(one_line "$out")
    return 1
  fi
  if ! start_launcher; then
    failure="The new launcher could not be started."
    return 1
  fi
  check_started || return 1
  new_launcher_runs=1
  if ! out=$( (printf 'OK\n' >"$result_file") 2>&1); then
    failure=$(one_line "$out")
    return 1
  fi
  return 0
}

launcher_still_running=0
new_launcher_runs=0
if guarded; then
  exit 0
fi
# The new launcher runs and stays, whatever could not be recorded after it started.
[ "$new_launcher_runs" = 1 ] && exit 1
for entry in $replaced; do
  if [ -e "$backup_dir/$entry" ]; then
    put_in_place "$backup_dir/$entry" "$Destination/$entry" || exit 1
  fi
done
(printf '%s\n' "$failure" >"$result_file") 2>/dev/null || exit 1
# Two launchers must not run at once.
[ "$launcher_still_running" = 1 ] && exit 1
start_launcher || exit 1
exit 0
