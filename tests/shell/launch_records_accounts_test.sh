#!/usr/bin/env bash
# The Play screen's word on a running game when the folder of the engine's launch records cannot
# be made or used, as real accounts meet it: a player account and another account made here with
# useradd, and the player's game client, a process of the player's named as the client is. Each
# case lays the folder out as a run with sudo, another account or a drive leaves it; while the
# game runs, the status names the folder and why in the player's words (never the system's text),
# and the command it tells stands on a line of its own. That line, pasted as a player pastes it
# (into the player's shell; one told to run as root both after sudo in the player's shell and in a
# root shell), leaves the engine writing its records there, so the status follows the game; the
# folder the player's alone (another account can neither list it nor write into it), nothing of
# the other account's the player's, and on a drive the records on the drive, nothing made on the
# system disk in its place. A full or a read-only drive is told so, and the records follow once
# it has room or is writable again. The accounts, the player's sudo rule, the client, and every
# mount and loop device go at the end, also on a failure.
# usage: launch_records_accounts_test.sh <build dir>
set -uo pipefail
build=$1
skip() {
  echo "skipped: $1"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "making accounts needs root"
for tool in useradd userdel setpriv flock losetup; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing"
done
[ -x "$build/play-status" ] || { echo "FAIL: $build/play-status is not built"; exit 1; }

client=
# The player's game client ends first: its account cannot go while it runs.
ending() { [ -z "$client" ] || { kill "$client" 2>/dev/null; wait "$client" 2>/dev/null; }; }
. "$(dirname "$0")/checks.sh"
. "$(dirname "$0")/test_accounts.sh" ovr ov-records
. "$(dirname "$0")/udisks_folders.sh"
cp "$build/play-status" "$work/play-status"
chmod 0755 "$work/play-status"

# Runs a command as the account $1, with its own groups and a login's environment; the player's
# data folder lies apart from the records' folder, so only the records' folder is at stake here.
as() {
  local who=$1
  shift
  setpriv --reuid="$(id -u "$who")" --regid="$(id -g "$who")" --init-groups \
    env -i HOME="$home" PATH=/usr/sbin:/usr/bin:/sbin:/bin OMBREVALE_DATA_DIR="$home/ombrevale data" \
    "$@"
}

# The player's game client: a program that waits, named as the client is.
cp /bin/sleep "$work/TheIsleClient-Win64-Shipping.exe"
chmod 0755 "$work/TheIsleClient-Win64-Shipping.exe"
setpriv --reuid="$(id -u "$player")" --regid="$(id -g "$player")" --init-groups \
  "$work/TheIsleClient-Win64-Shipping.exe" 3600 </dev/null >/dev/null 2>&1 &
client=$!

launcher_folder="$share/OmbrevaleLauncher"
records="$launcher_folder/launches"
nl=$'\n'
again="${nl}Then the launcher follows your game's start again."
lead="The game is running, but the launcher cannot follow its start: the folder $records"

# What the Play screen says while the game runs ($told, the status's message), then the engine's
# record of the client's launch at the phase "connecting" and the status after it ($phase); with
# $appdata set, LOCALAPPDATA names that per-user data folder.
appdata=
look() {
  out=$(as "$player" env ${appdata:+"LOCALAPPDATA=$appdata"} "$work/play-status" status record connecting status 2>&1)
  told=$(printf '%s\n' "$out" | sed -n '2,/^=== end$/p' | sed '$d')
  phase=$(printf '%s\n' "$out" | sed -n 's/^phase: //p' | tail -1)
}
# The status said nothing but that the client runs, and follows the record once written.
follows() {
  [ "$told" = "Client đã mở" ] && [ "$phase" = connecting ] && return 0
  echo "  said:  $out"
  return 1
}
# The status told as expected, the number of a name moved aside read as N, and none of the
# system's own words in it.
told_is() {
  local seen
  seen=$(printf '%s\n' "$told" | sed 's/\.set-aside-[0-9][0-9]*/.set-aside-N/g')
  [ "$seen" = "$1" ] && ! printf '%s' "$told" | grep -q 'os error' && return 0
  echo "  told:     $seen"
  echo "  expected: $1"
  return 1
}
owner() { stat -c %U "$1"; }
# The records' folder is the player's alone: the player's, 0700, and the other account can
# neither list it nor write into it.
players_alone() {
  [ "$(owner "$records")" = "$player" ] && [ "$(stat -c %a "$records")" = 700 ] &&
    ! as "$other" ls "$records" >/dev/null 2>&1 &&
    ! as "$other" touch "$records/theirs.json" 2>/dev/null && return 0
  echo "  records: $(ls -ld "$records")"
  return 1
}
# A path as a shell word in quotes, as the launcher quotes one.
q() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

# A case whose command runs as root, tried both ways: `make` lays it out anew, the status tells
# `expected`, the command is pasted that way, and the next look follows the record; `after` then
# checks what the fix left.
as_root_both_ways() {
  local what=$1 make=$2 expected=$3 after=$4
  for way in sudo root; do
    $make
    look
    check "$what: told, the command as root on a line of its own" told_is "$expected"
    run_told "$way"
    look
    check "$what: pasted after sudo or in a root shell ($way), the records follow the game" follows
    check "$what ($way): the records' folder is the player's alone" players_alone
    check "$what ($way): what the fix left" $after
  done
}

echo "--- the records' folder root owns, as a run with sudo leaves it"
roots_records() {
  rm -rf "$launcher_folder"
  mkdir -m 0755 "$launcher_folder" "$records"
  echo '{"gamePid":1,"phase":"entered"}' >"$records/1700000000000.json"
}
nothing_else() { true; }
as_root_both_ways "root's records' folder" roots_records \
  "$lead is not yours: root owns $records. To make it yours, run this command as root:$nl    install -d -m 700 -o $player $records $launcher_folder$again" \
  nothing_else

echo "--- a per-user data folder root owns, the launcher's folder missing in it"
share_roots() {
  rm -rf "$launcher_folder"
  chown root:root "$share"
  chmod 0755 "$share"
}
share_stays_roots() { [ "$(owner "$share")" = root ] && [ "$(owner "$launcher_folder")" = "$player" ]; }
as_root_both_ways "missing in root's" share_roots \
  "$lead cannot be made: $launcher_folder must be made in $share, which root owns and you may not write. To have it made for you, run this command as root:$nl    install -d -m 700 -o $player $launcher_folder$again" \
  share_stays_roots
rm -rf "$launcher_folder"
chown "$player:$player" "$share"
chmod 0700 "$share"

echo "--- another account's records' folder in the player's launcher folder"
rm -rf "$launcher_folder"
as "$player" mkdir -m 0700 "$launcher_folder"
mkdir -m 0755 "$records"
printf '{"gamePid":1}' >"$records/theirs.json"
chown -R "$other:$other" "$records"
look
check "theirs: moved aside by the player" told_is \
  "$lead is not yours: another account owns $records, and what it holds stays that account's. To move it aside, run this command:$nl    mv -T $records $records.set-aside-N${nl}Then the launcher makes a fresh one for you and follows your game's start again."
run_told player
look
check "theirs: the records follow the game" follows
check "theirs: the records' folder is the player's alone" players_alone
theirs_kept() {
  local aside
  aside=$(ls -d "$records".set-aside-* 2>/dev/null | head -1)
  [ -n "$aside" ] && [ "$(owner "$aside")" = "$other" ] && [ "$(owner "$aside/theirs.json")" = "$other" ] &&
    [ ! -e "$records/theirs.json" ]
}
check "theirs: what the other account had stays its own, aside" theirs_kept

echo "--- a file where the launcher's folder must be"
rm -rf "$launcher_folder" "$launcher_folder".set-aside-*
as "$player" sh -c "echo notes > '$launcher_folder'"
look
check "a file of the player's in the way: moved aside by the player" told_is \
  "$lead cannot be made: $launcher_folder is not a folder. To move it aside, run this command:$nl    mv -T $launcher_folder $launcher_folder.set-aside-N$again"
run_told player
look
check "a file of the player's in the way: the records follow the game" follows
check "a file of the player's in the way: kept aside as it was" \
  bash -c "[ \"\$(cat '$launcher_folder'.set-aside-*)\" = notes ]"
file_in_roots() {
  rm -rf "$launcher_folder" "$launcher_folder".set-aside-*
  chown root:root "$share"
  chmod 0755 "$share"
  echo "root's" >"$launcher_folder"
}
roots_file_aside() {
  [ "$(cat "$launcher_folder".set-aside-*)" = "root's" ] && [ "$(owner "$share")" = root ]
}
script="mv -T $launcher_folder $launcher_folder.set-aside-N && install -d -m 700 -o $player $launcher_folder"
as_root_both_ways "a file of root's in the way in root's folder" file_in_roots \
  "$lead cannot be made: $launcher_folder is not a folder. To move it aside and make the folder for you, run this command as root:$nl    sh -c $(q "$script")$again" \
  roots_file_aside
rm -rf "$launcher_folder" "$launcher_folder".set-aside-*
chown "$player:$player" "$share"
chmod 0700 "$share"

echo "--- the launcher's folder on an NTFS drive mounted for the other account"
player_uid=$(id -u "$player")
player_gid=$(id -g "$player")
# A drive image of the kind $1 ("ntfs" or "ext4"), named $2 (else by its kind), on a loop device,
# as a disk is ($dev); or why not ($why).
make_drive() {
  local kind=$1 image="$work/${2:-$1}.img" maker
  why=
  case "$kind" in
    ntfs) maker="mkntfs -F -Q -q -L Games" ;;
    ext4) maker="mkfs.ext4 -q -F -m 0 -L Games" ;;
  esac
  command -v "${maker%% *}" >/dev/null 2>&1 || { why="${maker%% *} is missing"; return 1; }
  truncate -s 16M "$image" && $maker "$image" >/dev/null 2>&1 || { why="$maker failed"; return 1; }
  dev=$(losetup -f --show "$image") || { why="no loop device"; return 1; }
  loops+=("$dev")
}
# The records lie on the drive, nothing in the drive's place on the system disk.
on_the_drive() {
  mountpoint -q "$launcher_folder" && [ "$(stat -c %d "$records")" = "$(stat -c %d "$launcher_folder")" ] &&
    [ "$(stat -c %d "$launcher_folder")" != "$(stat -c %d "$share")" ] && return 0
  echo "  $(findmnt -T "$records" 2>&1 | tail -1)"
  return 1
}
if make_drive ntfs && mkdir -p "$launcher_folder"; then
  drive_for_other() {
    umount "$launcher_folder" 2>/dev/null
    chown "$player:$player" "$launcher_folder"
    chmod 0700 "$launcher_folder"
    mount -o "uid=$(id -u "$other"),gid=$(id -g "$other")" "$dev" "$launcher_folder" && mounts+=("$launcher_folder")
    # Nothing of an earlier round's records on it.
    rm -rf "$records"
  }
  # The command is the drive's to word (how it mounts a drive again); the sentences round it are
  # the records'.
  drive_told() {
    local line rest
    line=$(told_line)
    rest=$(printf '%s\n' "$told" | grep -v '^    ')
    [ "$rest" = "$lead is not yours alone: $launcher_folder lies on a drive mounted for another account, where nobody can tell whose files are whose. To mount it again at the same place for you alone, run this command as root:${nl}Then the launcher follows your game's start again. If /etc/fstab lists this drive, it is mounted for the other account again the next time the computer starts, unless you add uid=$player_uid,gid=$player_gid,umask=077 to the options on its line." ] &&
      [ "${line#    sh -c }" != "$line" ] && printf '%s' "$line" | grep -qF "$dev" && return 0
    echo "  told: $told"
    return 1
  }
  for way in sudo root; do
    drive_for_other
    look
    check "an NTFS drive mounted for the other account: told, the mount as root on a line of its own" drive_told
    run_told "$way"
    look
    check "an NTFS drive ($way): the records follow the game" follows
    check "an NTFS drive ($way): the records lie on the drive" on_the_drive
    check "an NTFS drive ($way): the records' folder shows the player as its owner" \
      test "$(owner "$records")" = "$player"
    # The mount told gives the drive to the player alone (its umask).
    check "an NTFS drive ($way): the records' folder is the player's alone" players_alone
  done
  umount "$launcher_folder"
else
  echo "skipped: an NTFS drive: $why"
fi
rm -rf "$launcher_folder"

echo "--- the launcher's folder on a full drive, and on a read-only one"
if make_drive ext4 && mkdir -p "$launcher_folder" && mount "$dev" "$launcher_folder"; then
  mounts+=("$launcher_folder")
  chown "$player:$player" "$launcher_folder"
  chmod 0700 "$launcher_folder"
  rmdir "$launcher_folder/lost+found" 2>/dev/null
  # Filled to its last block: the drive keeps back a few of them from large writes.
  as "$player" sh -c 'dd if=/dev/zero of="$1/filler" bs=64k; dd if=/dev/zero of="$1/filler.end" bs=1k' \
    sh "$launcher_folder" 2>/dev/null
  look
  check "a full drive: told so, with no command" told_is \
    "$lead cannot be made: making $records failed: its drive is full; free some space on it."
  as "$player" rm "$launcher_folder/filler" "$launcher_folder/filler.end"
  look
  check "a full drive with room made: the records follow the game" follows
  check "a full drive with room made: the records lie on the drive" on_the_drive
  rm -rf "$records"
  check "the drive made read-only" mount -o remount,ro "$launcher_folder"
  look
  check "a read-only drive: told so, with no command" told_is \
    "$lead cannot be made: making $records failed: it is read-only; make it writable."
  mount -o remount,rw "$launcher_folder"
  look
  check "a drive writable again: the records follow the game" follows
  umount "$launcher_folder"
else
  echo "skipped: an ext4 drive: ${why:-this machine cannot mount one}"
fi

check "setfacl is there to make udisks2's folders (scripts/setup installs acl)" \
  sh -c "command -v setfacl >/dev/null"

echo "--- the per-user data folder on the player's drive that udisks2 has not mounted"
label="OVR$$"
place="/media/$player/$label"
if udisks_folder "$player"; then
  appdata="$place/appdata"
  drive_records="$appdata/OmbrevaleLauncher/launches"
  unmounted="The game is running, but the launcher cannot follow its start: the folder $drive_records lies on the drive $label, which is not mounted: $place is where it is mounted, and no drive is mounted there now. The launcher made nothing in its place."
  look
  check "a drive not mounted: told so, naming the drive and its place" \
    told_is "$unmounted Connect the drive and mount it from your file manager. Then the launcher follows your game's start again."
  check "a drive not mounted: neither the launcher nor the engine made anything where it mounts" \
    test ! -e "$place"
  # The player mounts it, as udisks2 does: its folder made, the drive mounted for the player.
  if make_drive ext4 players-drive && mkdir -m 0700 "$place" && chown "$player:$player" "$place" &&
    mount "$dev" "$place"; then
    mounts+=("$place")
    chown "$player:$player" "$place"
    chmod 0700 "$place"
    look
    check "a drive not mounted: once mounted, the records follow the game" follows
    check "a drive not mounted: once mounted, the records lie on the drive" \
      test "$(stat -c %d "$drive_records")" = "$(stat -c %d "$place")" -a \
      "$(stat -c %d "$place")" != "$(stat -c %d "/media/$player")"
    umount "$place"
  else
    echo "skipped: a drive not mounted, then mounted: ${why:-this machine cannot mount one}"
  fi
else
  echo "skipped: the player's drive udisks2 has not mounted: the folder udisks2 mounts drives in could not be made"
fi
appdata=

echo "--- the per-user data folder behind the folder where udisks2 mounts the other account's drives"
rm -rf "$launcher_folder"
if udisks_folder "$other"; then
  mkdir -m 0700 "/media/$other/OVDATA" && chown "$other:$other" "/media/$other/OVDATA"
  appdata="/media/$other/OVDATA/appdata"
  look
  check "behind another account's drives' folder: told so, no raw error" \
    told_is "The game is running, but the launcher cannot follow its start: the folder $appdata/OmbrevaleLauncher/launches cannot be reached: /media/$other is where another account's drives are mounted, and only that account may open it. Start the launcher with LOCALAPPDATA set to the absolute path of a folder of yours. Then the launcher follows your game's start again."
  check "behind another account's drives' folder: nothing made in it" \
    test -z "$(ls -A "/media/$other/OVDATA")"
  # As told: LOCALAPPDATA names a folder of the player's.
  appdata="$share"
  look
  check "behind another account's drives' folder: with LOCALAPPDATA a folder of the player's, the records follow the game" follows
  check "behind another account's drives' folder: the records' folder is the player's alone" players_alone
else
  echo "skipped: the other account's drives' folder: the folder udisks2 mounts drives in could not be made"
fi
appdata=

echo "launch records account checks failed: $failures"
[ "$failures" -eq 0 ]
