#!/bin/sh
# Replaces the launcher once it has exited: waits for the launcher and the companion engine to
# end, clears the staging and backup folders of earlier updates and the folders earlier runs left
# in the install folder, unpacks the archive into a staging folder, backs the current executable
# up, copies the new one into a folder of its own made afresh in the install folder and starts it
# from there, told the path it will live at. The new launcher takes the launcher's name, in one
# rename (a running program keeps its file), only once it says that its window shows the page;
# "OK" goes to update-result.txt only then (the backup stays). Until then the old launcher stays
# at its name: a kill at any moment leaves there a launcher that has shown its page on this
# machine. When something failed, or the new launcher ends or says nothing in time, it is ended
# with every copy of it the player opened meanwhile, the reason is recorded, this attempt's
# copies are removed and the old launcher is started again. A new launcher whose window the
# player closed, or that something ended from outside (a logout, a kill), before it showed its
# page is no failed build: the outcome says which, and the old launcher, at its name, is not
# started against that (the launcher tries the version once more, and holds it when that try
# ends either way too, see trial_end).
#
# update-native.sh -Archive FILE -Destination DIR -LauncherId PID -StateDirectory DIR
#                  [-Launcher FILE]
#
# -Launcher names the file the launcher runs from, in the install folder, whatever the player
# called it; that file is replaced and started (without it: OmbrevaleLauncher.exe there).
#
# The archive and the staged copy go once the new launcher is copied, before it starts: the
# engine it writes at its first start takes their room.
#
# The launcher hands over the locks of its update turn (on the data folder and on the install
# folder) as descriptors 3 and 4: held here until the end, they keep any other launcher from
# starting an update on either folder, or from reading this one's outcome before it is written.
#
# In the install folder, which other accounts may be able to write, the updater uses no name of
# its own there but a folder it makes afresh (mktemp -d) and then removes: nothing planted
# beforehand at any name is written through, followed or removed.
#
# In the state folder the staging and backup folders keep their clock-stamped names but are made
# by this run, for this account alone: whatever stands at such a name (another account may have
# put it there while the folder was open to others) is set aside as it is, <name>.set-aside-<n>,
# and neither used, read, followed nor removed. Earlier folders are removed only when they are
# this account's own throughout. The outcome is put in place whole, never written through a link.
#
# The new launcher says, in the progress file it is given, that it is starting and then that it
# is still on its way; one that does gets its time to show its page. Only one that says nothing,
# goes silent, or ends is given up.

Archive=
Destination=
LauncherId=
StateDirectory=
Launcher=
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || { echo "update-native.sh: $1 needs a value" >&2; exit 2; }
  case "$1" in
    -Archive) Archive=$2 ;;
    -Destination) Destination=$2 ;;
    -LauncherId) LauncherId=$2 ;;
    -StateDirectory) StateDirectory=$2 ;;
    -Launcher) Launcher=$2 ;;
    *) echo "update-native.sh: unknown parameter $1" >&2; exit 2 ;;
  esac
  shift 2
done

# The new launcher's entry at the top of the archive (and in the backup folder).
STAGED_FILE="OmbrevaleLauncher.exe"
ENGINE_FILE="OmbrevaleEngine.exe"
# The folder this updater makes in the install folder: its prefix, then mktemp's letters.
WORK_PREFIX=".ombrevale-update-work."
# How long the old launcher and the engine may take to end, in seconds.
LAUNCHER_WAIT=${OV_UPDATE_LAUNCHER_WAIT_SECONDS:-300}
ENGINE_WAIT=${OV_UPDATE_ENGINE_WAIT_SECONDS:-30}
# How long the new launcher may say nothing: before it first says it is starting, and between
# its words while it comes up.
CONFIRM_WAIT=${OV_UPDATE_CONFIRM_WAIT_SECONDS:-60}
# How long a new launcher that keeps saying it is on its way may take to show its page: a busy
# machine's first start included.
PAGE_WAIT=${OV_UPDATE_PAGE_WAIT_SECONDS:-600}
# How long a new launcher that is ended may take to go before it is killed, and how long a
# killed one may take to be gone.
END_WAIT=${OV_UPDATE_END_WAIT_SECONDS:-5}
KILL_WAIT=30

full_path() {
  (cd "$1" 2>/dev/null && pwd -P)
}

Destination=$(full_path "$Destination") || exit 1
StateDirectory=$(full_path "$StateDirectory") || exit 1
case "$LauncherId" in
  '' | *[!0-9]*) exit 1 ;;
esac
# The launcher's own file lies in the install folder itself.
LAUNCHER_FILE=${Launcher##*/}
[ -n "$Launcher" ] || LAUNCHER_FILE="OmbrevaleLauncher.exe"
case "$Launcher" in
  '') ;;
  */*) [ "$(full_path "${Launcher%/*}/")" = "$Destination" ] || exit 1 ;;
  *) exit 1 ;;
esac
case "$LAUNCHER_FILE" in
  '' | . | ..) exit 1 ;;
esac
launcher_path="$Destination/$LAUNCHER_FILE"
me=$(id -u)
# What this run makes is the player's alone, whatever umask the launcher ran with (a folder once
# opened to others with umask 000 included); the launchers it starts get that umask back.
launcher_umask=$(umask)
umask 077

stamp() {
  date +%Y%m%d-%H%M%S
}
backup_dir="$StateDirectory/before-update-$(stamp)"
stage_dir="$StateDirectory/update-stage-$(stamp)"
result_file="$StateDirectory/update-result.txt"
confirm_file="$StateDirectory/update-confirmation.txt"
progress_file="$StateDirectory/update-progress.txt"
failure=""
# Whether this run made the staging and the backup folder (only those are ever removed).
stage_made=0
backup_made=0
# This run's folder in the install folder, and the device and inode of the new launcher's file
# once it is made: its processes are known by the file itself, whatever its name.
work=""
new_file=""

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

# Whether the process runs as this account: another account's programs are never waited for or
# ended here, however the update was started.
runs_as_me() {
  [ "$(stat -c %u "/proc/$1" 2>/dev/null)" = "$me" ]
}

# The launcher that handed over, while it runs: a process of this account at its id (another
# account's process that took the id is not waited for).
launcher_running() {
  is_running "$LauncherId" && runs_as_me "$LauncherId"
}

# The emulators registered with binfmt_misc and enabled (FEX-Emu, box64, qemu-user run the
# programs of another machine's kind), one path a line as the kernel names a running program's
# file (a link such as Debian's qemu-binfmt ones resolved), in `interpreters`. Read once, before
# the first look at the processes: registrations do not change while an update runs.
interpreters=
read_interpreters() {
  for entry in /proc/sys/fs/binfmt_misc/*; do
    case "${entry##*/}" in register | status) continue ;; esac
    [ -f "$entry" ] || continue
    enabled=0
    interpreter=
    while IFS= read -r line; do
      case "$line" in
        enabled) enabled=1 ;;
        "interpreter "*) interpreter=${line#interpreter } ;;
      esac
    done <"$entry" 2>/dev/null
    [ "$enabled" = 1 ] && [ -n "$interpreter" ] || continue
    resolved=$(readlink -f -- "$interpreter" 2>/dev/null) || resolved=$interpreter
    interpreters="$interpreters$resolved
"
  done
}

# Each process's program, as "<pid> <path>" lines, from one listing of every process's
# executable link (read without a process per entry).
process_programs() {
  QUOTING_STYLE=literal ls -l /proc/[0-9]*/exe 2>/dev/null | while IFS= read -r line; do
    case "$line" in
      *" -> "*) ;;
      *) continue ;;
    esac
    link=${line%% -> *}
    link=${link##* }
    exe=${line#* -> }
    pid=${link#/proc/}
    echo "${pid%/exe} ${exe% (deleted)}"
  done
}

# The processes whose program is a registered emulator, one id a line, from process_programs.
emulator_pids() {
  [ -n "$interpreters" ] || return 0
  while read -r pid exe; do
    saved_ifs=$IFS
    IFS='
'
    for interpreter in $interpreters; do
      [ "$exe" = "$interpreter" ] && echo "$pid"
    done
    IFS=$saved_ifs
  done
}

# Whether a process holds a file (device:inode): open as one of its descriptors (as box64 keeps
# the program it runs, and the kernel hands it to an emulator registered with the flag O), or
# mapped (as qemu-user and FEX-Emu load it).
holds_file() {  # holds_file PID DEVICE:INODE PATH
  stat -L -c '%d:%i' /proc/"$1"/fd/* 2>/dev/null | grep -qx -- "$2" && return 0
  mapped=$(stat -L -c '%Hd %Ld %i' -- "$3" 2>/dev/null) || return 1
  set -- "$1" $mapped
  mapped=$(printf '%02x:%02x %s' "$2" "$3" "$4")
  awk -v want="$mapped" '$4 " " $5 == want { found = 1; exit } END { exit !found }' \
    "/proc/$1/maps" 2>/dev/null
}

# The program an emulator's process runs, as "device:inode path": the file the kernel named to it
# as its first argument (the program's path, or its own descriptor, /proc/self/fd/N, for a
# program started from its open file), taken only when the process holds that very file. A name
# alone counts for nothing: any program can name a file.
emulated_program() {
  first=$(tr '\000' '\n' <"/proc/$1/cmdline" 2>/dev/null | sed -n 2p)
  case "$first" in
    '') return 1 ;;
    /proc/self/fd/*[!0-9]* | /dev/fd/*[!0-9]*) at="/proc/$1/root$first" ;;
    /proc/self/fd/* | /dev/fd/*) at="/proc/$1/fd/${first##*/}" ;;
    /*) at="/proc/$1/root$first" ;;
    *) at="/proc/$1/cwd/$first" ;;
  esac
  id=$(file_id "$at")
  [ -n "$id" ] && holds_file "$1" "$id" "$at" || return 1
  path=$(readlink -f -- "$at" 2>/dev/null) || return 1
  echo "$id ${path% (deleted)}"
}

# The launcher's own engine: a process of this account that runs from the data root's runtime
# folder and talks to the launcher through its bridge folder, bridge-<its process id> (another
# launcher open on the same data folder keeps its engine, and the update does not wait for it),
# or, in older installs, one that runs from the install folder's resources folder (which other
# accounts may run too). Under an emulator, the program it runs counts (emulated_program).
own_engine() {
  tr '\000' '\n' 2>/dev/null <"/proc/$1/cmdline" | grep -q "/bridge-$LauncherId\$"
}
engine_running() {
  programs=$(process_programs)
  {
    printf '%s\n' "$programs"
    for pid in $(printf '%s\n' "$programs" | emulator_pids); do
      program=$(emulated_program "$pid") && echo "$pid ${program#* }"
    done
  } | {
    while read -r pid exe; do
      case "$exe" in
        "$StateDirectory"/runtime/*/"$ENGINE_FILE")
          if own_engine "$pid" && runs_as_me "$pid" && is_running "$pid"; then exit 0; fi
          ;;
        "$Destination"/resources/"$ENGINE_FILE")
          if runs_as_me "$pid" && is_running "$pid"; then exit 0; fi
          ;;
      esac
    done
    exit 1
  }
}

# The file a path names, as device and inode (a link followed, a deleted file still told).
file_id() {
  stat -L -c '%d:%i' -- "$1" 2>/dev/null
}

# Makes this run's folder in the install folder, afresh and for this account alone.
make_work() {
  [ -n "$work" ] && return 0
  if ! work=$(mktemp -d "$Destination/${WORK_PREFIX}XXXXXXXX" 2>&1); then
    failure=$(one_line "$work")
    work=""
    return 1
  fi
}

# The new launcher's copy in this run's folder, under the launcher's own file name (its
# processes are listed by that name), started from there while it is on trial.
trial_file() {
  echo "$work/$LAUNCHER_FILE"
}

# Copies the staged launcher into this run's folder, executable, ready to be started and then
# renamed into place.
copy_into_work() {
  make_work || return 1
  if ! out=$(cp -- "$stage_dir/$STAGED_FILE" "$(trial_file)" 2>&1 && chmod 755 "$(trial_file)" 2>&1); then
    failure=$(one_line "$out")
    return 1
  fi
  new_file=$(file_id "$(trial_file)")
}

# The new launcher, which has shown its page, takes the launcher's name: one rename inside the
# install folder, which replaces the entry there (never writes through it) and cannot leave the
# name empty. The file it replaces stays in the backup folder.
take_name() {
  # Only the very file copied here, which was started and confirmed, is put at the name.
  if [ "$(file_id "$(trial_file)")" != "$new_file" ]; then
    failure="The new launcher was replaced on its way. The previous launcher was put back."
    return 1
  fi
  if ! out=$(mv -fT -- "$(trial_file)" "$launcher_path" 2>&1); then
    failure=$(one_line "$out")
    return 1
  fi
}

# The folders that earlier runs of this updater made in the install folder and could not remove
# (one that was killed): only folders of this account under the prefix, each a folder itself.
remove_earlier_work() {
  for dir in "$Destination/$WORK_PREFIX"*; do
    [ -d "$dir" ] && [ ! -h "$dir" ] || continue
    [ "$(stat -c %u -- "$dir" 2>/dev/null)" = "$me" ] || continue
    rm -rf -- "$dir"
  done
}

# The processes of this account that run the failed launcher's file, told by the file itself
# (device and inode through /proc/PID/exe, or of the program an emulator runs): the one started
# here and any copy the player opened meanwhile, under whatever name.
failed_build_pids() {
  [ -n "$new_file" ] || return 0
  {
    stat -L -c '%d:%i %n' /proc/[0-9]*/exe 2>/dev/null
    # Under an emulator, by the program it runs.
    for pid in $(process_programs | emulator_pids); do
      program=$(emulated_program "$pid") && echo "${program%% *} /proc/$pid/exe"
    done
  } | while read -r id path; do
    [ "$id" = "$new_file" ] || continue
    pid=${path#/proc/}
    pid=${pid%/exe}
    runs_as_me "$pid" || continue
    is_running "$pid" && echo "$pid"
  done
}

# Sends a signal to every process of the failed launcher (each looked at again first, so a
# number that now names another program is left alone) and waits, at most `seconds`, until none
# is left.
signal_failed_build() {  # signal_failed_build SIGNAL SECONDS
  pids=$(failed_build_pids)
  [ -n "$pids" ] || return 0
  kill -"$1" $pids 2>/dev/null
  since=$(now_cs)
  while [ -n "$(failed_build_pids)" ] && ! passed "$since" "$2"; do
    sleep 0.1
  done
}

# Ends every process of the failed launcher: asked first, then killed, and waited for until it
# is gone, so none is left when the old launcher starts. Only a process the kernel cannot end at
# all (stuck in the file system) is given up on, after KILL_WAIT seconds.
end_failed_build() {
  signal_failed_build TERM "$END_WAIT"
  signal_failed_build KILL "$KILL_WAIT"
}

# Whether a group holds no account but this one: no other member listed, and no other account's
# own group (Debian and Ubuntu give each account a private group, which it may let write).
group_is_private() {
  entry=$(getent group "$1") || return 1
  name=$(id -un)
  members=${entry##*:}
  saved_ifs=$IFS
  IFS=,
  for member in $members; do
    [ "$member" = "$name" ] || { IFS=$saved_ifs; return 1; }
  done
  IFS=$saved_ifs
  ! getent passwd | awk -F: -v g="$1" -v me="$me" '$4 == g && $3 != me { found = 1 } END { exit !found }'
}

# Whether a FUSE mount's driver answers as ntfs-3g does for every file and folder it serves (the
# attribute system.ntfs_attrib_be), asked of the folder through what this machine has.
answers_as_ntfs() {
  if command -v python3 >/dev/null 2>&1; then
    python3 -c 'import os, sys
sys.exit(0 if len(os.getxattr(sys.argv[1], "system.ntfs_attrib_be")) == 4 else 1)' "$1" \
      </dev/null >/dev/null 2>&1
  elif command -v getfattr >/dev/null 2>&1; then
    getfattr -n system.ntfs_attrib_be -- "$1" </dev/null >/dev/null 2>&1
  else
    return 1
  fi
}

# How the FUSE mount that holds a folder shows owners and modes (see owners_shown): its line in
# /proc/self/mountinfo, found by the mount's id as the kernel gives it for a descriptor of the
# folder (else, on a kernel that gives none, the last mount of its device), tells who made it
# (user_id=) and its driver.
fuse_owners_shown() {
  mount_id=$( (exec 9<"$1" && sed -n 's/^mnt_id:[[:space:]]*//p' /proc/self/fdinfo/9) 2>/dev/null)
  device=$(stat -c '%Hd:%Ld' -- "$1" 2>/dev/null) || { echo another; return; }
  mount=$(awk -v id="$mount_id" -v dev="$device" '
    (id != "" && $1 == id) || (id == "" && $3 == dev) {
      for (i = 7; i <= NF && $i != "-"; i++) ;
      type = $(i + 1); source = $(i + 2); made = ""; makers = 0
      n = split($(i + 3), options, ",")
      for (j = 1; j <= n; j++) {
        if (options[j] ~ /^user_id=/) { makers++; made = substr(options[j], 9) }
      }
      if (makers != 1 || made !~ /^(0|[1-9][0-9]*)$/) made = "-"
      found = type " " made " " substr(source, 1, 1)
      if (id != "") exit
    }
    END { if (found != "") print found }' /proc/self/mountinfo 2>/dev/null)
  set -- "$1" $mount
  # Only a mount root or this account made is taken at its word.
  if [ $# -ne 4 ] || { [ "$3" != 0 ] && [ "$3" != "$me" ]; }; then
    echo another
    return
  fi
  case "$2" in
    fuse.ntfs-3g | fuse.lowntfs-3g | fuse.ntfs | fuse.exfat | fuse.exfat-fuse | \
      fuseblk.ntfs-3g | fuseblk.lowntfs-3g | fuseblk.ntfs | fuseblk.exfat | fuseblk.exfat-fuse)
      echo mounts ;;
    # A FUSE driver of a disk: ntfs-3g's and exfat-fuse's way of mounting one.
    fuseblk) echo mounts ;;
    # An image file mounted through ntfs-3g.
    fuse)
      if [ "$4" = / ] && answers_as_ntfs "$1"; then echo mounts; else echo entries; fi ;;
    *) echo entries ;;
  esac
}

# How the file system that holds a folder shows owners and modes to this account, as the
# launcher judges it: "entries", each entry's own (a Linux file system, or a FUSE one root or
# this account made that keeps them, as sshfs does); "mounts", the mount's (FAT, exFAT, NTFS: the
# drive a dual-boot player shares with Windows, where every entry shows the mounting account and
# 0777, and an entry that shows this account is its own whatever its mode); "another", a FUSE
# mount another account made, or whose maker cannot be told (ntfs-3g is setuid root on Debian,
# so any account can mount an image of its own showing this account as owner): nothing on it is
# this account's.
owners_shown() {
  magic=$(stat -f -c %t -- "$1" 2>/dev/null) || { echo another; return; }
  case "$magic" in
    # FAT, exFAT and the kernel's two NTFS drivers: only root mounts these.
    4d44 | 2011bab0 | 7366746e | 5346544e) echo mounts ;;
    65735546) fuse_owners_shown "$1" ;;
    *) echo entries ;;
  esac
}

# Whether a folder is this account's own throughout, by the launcher's rule: the folder and
# everything in it owned by this account (links included), on the folder's own file system (a
# drive mounted inside is not gone through), and, where owners and modes are the entries' own,
# nothing in it (but links, which have no mode of their own) writable by another account: by
# others, by a group with a member besides this account, or through an ACL (where the group bits
# allow writing, an ACL may widen them). Where they are the mount's, the owner shown decides.
# Anything that cannot be looked at counts as not.
own_throughout() {
  [ -d "$1" ] && [ ! -h "$1" ] && [ -O "$1" ] || return 1
  device=$(stat -c %d -- "$1") || return 1
  found=$(find "$1" \( ! -uid "$me" -printf 'another\n' -quit \) -o -printf '%D\n' 2>&1) || return 1
  [ -z "$(printf '%s\n' "$found" | grep -vx -- "$device")" ] || return 1
  case $(owners_shown "$1") in
    mounts) return 0 ;;
    entries) ;;
    *) return 1 ;;
  esac
  found=$(find "$1" ! -type l -perm -0002 -print -quit 2>&1) || return 1
  [ -z "$found" ] || return 1
  groups=$(find "$1" ! -type l -perm -0020 -printf '%G\n' 2>&1) || return 1
  for group in $(printf '%s\n' $groups | sort -u); do
    group_is_private "$group" || return 1
  done
  if [ -n "$groups" ]; then
    acls=$(find "$1" ! -type l -perm -0020 -exec ls -ld -- {} + 2>&1) || return 1
    printf '%s\n' "$acls" | cut -c11 | grep -q '+' && return 1
  fi
  return 0
}

# The staging and backup folders of earlier updates: only folders named as this script names
# them, and only those that are this account's own throughout (a link at such a name, or a
# folder another account made or can write, is left alone, and nothing is removed through it).
STAMP_GLOB='[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]-[0-9][0-9][0-9][0-9][0-9][0-9]'
remove_earlier_sets() {
  for dir in "$StateDirectory"/update-stage-* "$StateDirectory"/before-update-*; do
    case "${dir##*/}" in
      update-stage-$STAMP_GLOB | before-update-$STAMP_GLOB) ;;
      *) continue ;;
    esac
    own_throughout "$dir" && rm -rf -- "$dir"
  done
}

# Sets whatever stands at a path of the state folder aside as it is, with what it holds, under
# the first free name <path>.set-aside-<n>: one rename that never replaces an entry (mv -n), so
# nothing of it is opened, followed or removed.
set_aside() {
  n=$(date +%s%N)
  tries=0
  while [ "$tries" -lt 100 ]; do
    aside="$1.set-aside-$n"
    if [ ! -e "$aside" ] && [ ! -h "$aside" ]; then
      if ! out=$(mv -nT -- "$1" "$aside" 2>&1); then
        failure=$(one_line "$out")
        return 1
      fi
      # mv -n says nothing when the name was taken meanwhile.
      [ -e "$1" ] || [ -h "$1" ] || return 0
    fi
    n=$((n + 1))
    tries=$((tries + 1))
  done
  failure="$1 cannot be set aside."
  return 1
}

# Makes a folder of the state folder afresh, for this account alone (mkdir without -p: no
# existing folder is taken). Whatever stands at the name is set aside first.
make_fresh() {
  out=$(mkdir -m 700 -- "$1" 2>&1) && return 0
  if [ -e "$1" ] || [ -h "$1" ]; then
    set_aside "$1" || return 1
    out=$(mkdir -m 700 -- "$1" 2>&1) && return 0
  fi
  failure=$(one_line "$out")
  return 1
}

# Puts the outcome in place whole: written into a file made afresh, then renamed onto
# update-result.txt, which replaces whatever entry stands there (a link is replaced, never
# written through; a folder there is not replaced and the write fails).
put_result() {
  made=$(mktemp "$result_file.XXXXXXXX") || return 1
  if printf '%s' "$1" >"$made" && mv -fT -- "$made" "$result_file"; then
    return 0
  fi
  rm -f -- "$made"
  return 1
}

# The first line of a file the new launcher wrote in the state folder, in `said`; empty when
# there is no plain file there. (No process is started: the wait looks often.)
read_said() {
  said=
  if [ -f "$1" ] && [ ! -h "$1" ]; then
    read -r said 2>/dev/null <"$1"
  fi
}

# Starts a launcher's file, in the install folder, in a session of its own, without the update's
# locks; started_pid is its process. Without more, the launcher at its name. Given a file and a
# confirmation file, the new launcher on trial: told the path it will live at, it behaves as
# the launcher there (its channel, its install folder), says in the progress file that it is on
# its way, and confirms that its window shows the page.
start_launcher() {
  program=${1:-$launcher_path}
  cd "$Destination" || return 1
  in_session=
  command -v setsid >/dev/null 2>&1 && in_session=setsid
  # exec keeps the process started here the launcher's own, with the launcher's umask.
  (
    umask "$launcher_umask"
    exec env OV_UPDATE_CONFIRMATION_FILE="$2" OV_UPDATE_PROGRESS_FILE="${2:+$progress_file}" \
      OV_UPDATE_LAUNCHER_PATH="${2:+$launcher_path}" $in_session "$program"
  ) </dev/null >/dev/null 2>&1 3>&- 4>&- &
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

# How the launcher on trial ended, from its exit status as a shell gives it (128 and the signal
# for a process a signal ended) and its last word: "closed" when it said its window was closed
# (the player's wish) and ended without a crash; "outside" when a signal from outside ended it
# (a logout's SIGTERM or SIGHUP, an interrupt, the player's or the out-of-memory killer's
# SIGKILL); else "failed": a crash (SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGTRAP, SIGFPE ...) or a
# failing exit of its own. A failed build is held back at once; a closed or outside end is tried
# once more at the next start, and held when that try ends either way (the launcher reads the
# outcome: a release whose page never shows is held after two tries, whatever the player does).
trial_end() {  # trial_end STATUS CLOSED
  case "$1" in
    129 | 130 | 137 | 143) outside=1 ;;
    *) outside=0 ;;
  esac
  if [ "$2" = 1 ] && { [ "$1" = 0 ] || [ "$outside" = 1 ]; }; then
    echo closed
  elif [ "$outside" = 1 ]; then
    echo outside
  else
    echo failed
  fi
}

# The new launcher is kept once it has written its own process id to the confirmation file it
# was given, which it does when its window shows the page. While it comes up it says so in the
# progress file, a line that begins with its process id and changes as it goes on: one that has
# said so waits for its page as long as it keeps saying it, up to PAGE_WAIT seconds in all. One
# that ends first, with any status, says nothing within CONFIRM_WAIT seconds of its start, or
# then falls silent as long, is not kept. One whose window the player closed says so last
# ("<pid> closed <n>") and ends; given CONFIRM_WAIT seconds to, it is ended after that.
# `ended_by` tells how it went: "closed", "outside" or "failed" (trial_end), or "silent".
await_confirmation() {
  since=$(now_cs)
  last_sign=$since
  last_said=
  spoke=0
  while :; do
    read_said "$confirm_file"
    [ "${said%% *}" = "$started_pid" ] && return 0
    running=0
    is_running "$started_pid" && running=1
    # Read after the look at the process: the last word of one that has ended is read too.
    read_said "$progress_file"
    if [ "${said%% *}" = "$started_pid" ] && [ "$said" != "$last_said" ]; then
      last_said=$said
      last_sign=$(now_cs)
      spoke=1
      rest=${said#* }
      [ "${rest%% *}" = closed ] && closed=1
    fi
    if [ "$running" = 0 ]; then
      # What it left running in its session goes with it (while it is not yet reaped, its
      # number names no other process).
      kill -KILL -"$started_pid" 2>/dev/null
      wait "$started_pid"
      status=$?
      ended_by=$(trial_end "$status" "$closed")
      case "$ended_by" in
        closed) failure="The new launcher's window was closed before it showed its page. The previous launcher was put back." ;;
        outside) failure="The new launcher was ended from outside before it showed its page (exit status $status). The previous launcher was put back." ;;
        *) failure="The new launcher ended before it showed its page (exit status $status). The previous launcher was put back." ;;
      esac
      return 1
    fi
    if passed "$last_sign" "$CONFIRM_WAIT"; then
      end_started
      if [ "$closed" = 1 ]; then
        # Closed by the player, and slow to end: that was the player's wish all the same.
        ended_by=closed
        failure="The new launcher's window was closed before it showed its page. The previous launcher was put back."
        return 1
      fi
      ended_by=silent
      if [ "$spoke" = 1 ]; then
        failure="The new launcher said nothing for $CONFIRM_WAIT seconds before it showed its page. The previous launcher was put back."
      else
        failure="The new launcher did not show its page within $CONFIRM_WAIT seconds. The previous launcher was put back."
      fi
      return 1
    fi
    if [ "$spoke" = 1 ] && [ "$closed" = 0 ] && passed "$since" "$PAGE_WAIT"; then
      end_started
      ended_by=silent
      failure="The new launcher did not show its page within $PAGE_WAIT seconds. The previous launcher was put back."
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
  while launcher_running; do
    if passed "$since" "$LAUNCHER_WAIT"; then
      failure="The launcher did not exit. Update cancelled."
      launcher_still_running=1
      return 1
    fi
    sleep 0.3
  done

  read_interpreters
  since=$(now_cs)
  while engine_running; do
    if passed "$since" "$ENGINE_WAIT"; then
      failure="The game service is still running. Update cancelled."
      return 1
    fi
    sleep 0.3
  done

  # An update whose outcome could not be recorded does not begin.
  if ! out=$( (put_result '' && rm -f -- "$result_file") 2>&1); then
    failure=$(one_line "$out")
    [ -n "$failure" ] || failure="The update's outcome cannot be written. Update cancelled."
    return 1
  fi

  # Only the archive the launcher wrote here, a file of this account's own, is unpacked.
  if [ ! -f "$Archive" ] || [ -h "$Archive" ] || [ "$(stat -c %u -- "$Archive" 2>/dev/null)" != "$me" ]; then
    failure="The update archive is not the launcher's own. Update cancelled."
    return 1
  fi

  # What runs before it left, killed on their way, goes before anything takes room.
  remove_earlier_sets
  remove_earlier_work
  make_fresh "$stage_dir" || return 1
  stage_made=1
  unpack || return 1

  if [ ! -f "$stage_dir/$STAGED_FILE" ] || [ -h "$stage_dir/$STAGED_FILE" ]; then
    failure="Missing update file $STAGED_FILE"
    return 1
  fi

  make_fresh "$backup_dir" || return 1
  backup_made=1
  # Only the launcher's own file is backed up: a link or a pipe at its name is not read. The copy
  # goes into the folder just made, which holds nothing else.
  if [ -f "$launcher_path" ] && [ ! -h "$launcher_path" ]; then
    if ! out=$(cp -p -- "$launcher_path" "$backup_dir/$STAGED_FILE" 2>&1 &&
      chmod go-w -- "$backup_dir/$STAGED_FILE" 2>&1); then
      failure=$(one_line "$out")
      return 1
    fi
  fi
  copy_into_work || return 1
  rm -rf -- "$stage_dir"
  stage_made=0
  rm -f -- "$Archive"

  rm -f -- "$confirm_file" "$progress_file"
  if ! start_launcher "$(trial_file)" "$confirm_file"; then
    failure="The new launcher could not be started."
    return 1
  fi
  await_confirmation || return 1
  take_name || return 1
  new_launcher_kept=1
  if ! out=$(put_result 'OK
' 2>&1); then
    failure=$(one_line "$out")
    return 1
  fi
  return 0
}

# What an attempt leaves besides the backup, once it is over either way: this run's folder in
# the install folder, and the staged copy and the archive where it ended before their time.
remove_spare_copies() {
  [ -z "$work" ] || rm -rf -- "$work"
  [ "$stage_made" = 0 ] || rm -rf -- "$stage_dir"
  rm -f -- "$Archive" "$progress_file"
}

launcher_still_running=0
new_launcher_kept=0
ended_by=
closed=0
if guarded; then
  # Kept: this run's folder goes; the backup stays.
  remove_spare_copies
  exit 0
fi
# The new launcher showed its page: it stays, and reads the missing outcome itself.
if [ "$new_launcher_kept" = 1 ]; then
  remove_spare_copies
  exit 1
fi

# Nothing of the failed launcher runs on: not the one started here, nor a copy the player opened
# while it was on trial. The launcher at its name was never replaced.
end_failed_build
# A failed attempt leaves neither its copies behind to fill the disk, nor a backup of the
# launcher that stayed in place.
remove_spare_copies
[ "$backup_made" = 0 ] || rm -rf -- "$backup_dir"
recorded=0
put_result "$failure
" 2>/dev/null && recorded=1
# The outcome is final: other launchers may read it from here on.
exec 3>&- 4>&-
# Two launchers must not run at once.
[ "$launcher_still_running" = 1 ] && exit 1
# The player closed the new launcher's window, or something ended it from outside (a logout, a
# kill): the old launcher is not opened against that. It is at its name, and opens as the player
# next starts it.
if [ "$closed" = 1 ] || [ "$ended_by" = outside ]; then
  [ "$recorded" = 1 ] || exit 1
  exit 0
fi
# The old launcher comes back even when its outcome could not be recorded (the launcher then
# reads it as missing).
start_launcher || exit 1
[ "$recorded" = 1 ] || exit 1
exit 0
