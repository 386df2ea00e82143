#!/usr/bin/env bash
# The launcher's start as far as its data folder (data-folder-opener), run as a player account
# made here with useradd, against data folders root and a second account made here own: each
# refusal names the folder and says what is true there; the command it tells stands on a line of
# its own, and that line, pasted as a player pastes it (into the player's shell; one told to run
# as root both after sudo in the player's shell and in a root shell), makes the next start open
# the folder, with the engine's launch records' folder makeable, and nothing of the other
# account's becomes the player's. A data folder on a drive mounted for the other account (NTFS
# through ntfs-3g from a loop device and from an image mounted with -o loop, and whatever FAT and
# exFAT drivers the machine has) is mounted again at the same place for the player alone (the
# other account can then neither list nor write it) and opens with the player's files in it. A
# data folder on the player's drive that udisks2 has not mounted (/media/<player> as udisks2 makes
# it) is refused naming the drive and nothing is made in its place; one behind the folder where
# udisks2 mounts the other account's drives is refused naming that folder; an OMBREVALE_DATA_DIR
# that is not an absolute path is refused naming it, with nothing made. Also: starts racing the
# other account making the data folder in a shared sticky folder end opened or refused naming the
# folder, and a refused start leaves no lock file it made. The accounts, the player's sudo rule,
# the folders made in /media and every mount and loop device go at the end, also on a failure.
# usage: data_folder_accounts_test.sh <build dir>
set -uo pipefail
build=$1
skip() {
  echo "skipped: $1"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "making accounts needs root"
for tool in useradd userdel setpriv flock findmnt mountpoint; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing"
done
[ -x "$build/data-folder-opener" ] || { echo "FAIL: $build/data-folder-opener is not built"; exit 1; }

. "$(dirname "$0")/checks.sh"
. "$(dirname "$0")/test_accounts.sh" ov ov-accounts
. "$(dirname "$0")/udisks_folders.sh"
# The program where every account reaches it.
cp "$build/data-folder-opener" "$work/opener"
chmod 0755 "$work/opener"

# Runs a command as the account $1, with its own groups and a login's environment.
as() {
  local who=$1
  shift
  setpriv --reuid="$(id -u "$who")" --regid="$(id -g "$who")" --init-groups \
    env -i HOME="$home" PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
# Starts as the player with the environment given ("NAME=value" …); $out is what it said; when it
# was refused, $told the refusal's English as its lines on the error stream say it, and $window
# its window's text.
start() {
  out=$(as "$player" "$@" "$work/opener" --records)
  told=$(printf '%s\n' "$out" | sed -n '2,/^=== window$/p' | sed '$d' |
    sed '1s/^Failed to setup app: error encountered during setup hook: //')
  window=$(printf '%s\n' "$out" | sed -n '/^=== window$/,$p' | sed 1d)
}
opened_at() {
  [ "$(printf '%s\n' "$out" | head -1)" = "opened $1" ] && return 0
  printf '  start:    %s\n' "$(printf '%s\n' "$out" | head -5)"
  return 1
}
# The engine can make its launch records' folder beside the data folder: after a told fix,
# everything the launcher and its engine make can be made.
records="$share/OmbrevaleLauncher/launches"
records_made() { printf '%s\n' "$out" | grep -qxF "records $records"; }
# The refusal told as expected, the number of a name moved aside read as N.
told_is() {
  local seen
  seen=$(printf '%s\n' "$told" | sed 's/\.set-aside-[0-9][0-9]*/.set-aside-N/g')
  [ "$seen" = "$1" ] || { echo "  told:     $seen"; echo "  expected: $1"; return 1; }
}
# The window's text holds the Vietnamese sentence $1, and the command's line in both languages.
vietnamese_tells() {
  printf '%s\n' "$window" | grep -qF "$1" &&
    [ "$(printf '%s\n' "$window" | grep -cxF "$(told_line)")" -eq 2 ] && return 0
  echo "  window:   $window"
  echo "  command:  $(told_line)"
  return 1
}
owner() { stat -c %U "$1"; }
# A path as a shell word in quotes, as the launcher quotes one.
q() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }
nl=$'\n'
then_again="${nl}Then start the launcher again."

data="$share/OmbrevaleNative"
launcher_folder="$share/OmbrevaleLauncher"
records_too=" The same command also makes $launcher_folder yours, where the launcher keeps the records of your game starts."

# A refusal whose command runs as root, tried both ways: for each, `make` lays the situation out
# anew, the start is refused as `expected` says (with its Vietnamese sentence `vi`), the command
# is pasted that way, and the next start opens `root` with the records' folder makeable; `after`
# then checks what the fix left. Further arguments: the start's environment.
as_root_both_ways() {
  local what=$1 make=$2 expected=$3 vi=$4 root=$5 after=$6
  shift 6
  for way in sudo root; do
    $make
    start "$@"
    check "$what: refused, the command as root on a line of its own" told_is "$expected"
    check "$what: in Vietnamese too, the same command" vietnamese_tells "$vi"
    run_told "$way"
    start "$@"
    check "$what: pasted after sudo or in a root shell ($way), the next start opens it" opened_at "$root"
    check "$what ($way): the engine can make its launch records' folder" records_made
    check "$what ($way): what the fix left" $after
  done
}

echo "--- (a) a data folder root owns"
root_owns() {
  rm -rf "$data" "$launcher_folder"
  mkdir -m "$mode" "$data"
  chmod "$mode" "$data"
  # What a launcher run once with sudo, keeping HOME, leaves there.
  printf '{"language":"en"}' >"$data/settings.json"
  echo "1 launcher.started" >"$data/launcher.log"
  mkdir "$data/cache"
}
players_closed() {
  [ "$(owner "$data")" = "$player" ] && [ $((0$(stat -c %a "$data") & 077)) -eq 0 ]
}
for mode in 0755 0700 0777; do
  as_root_both_ways "root's $mode" root_owns \
    "The data folder $data is not yours: root owns $data. To make it yours, run this command as root:$nl    install -d -m 700 -o $player $data$then_again" \
    "thuộc về root. Để chuyển nó thành của bạn, hãy chạy lệnh sau với quyền root:" \
    "$data" players_closed
done
# With the per-user data folder root's too: the command also makes the records' folder the
# player's, which the engine could not make there.
share_roots() {
  mode=0755
  root_owns
  chown root:root "$share"
  chmod 0755 "$share"
}
as_root_both_ways "root's in a .local/share root owns" share_roots \
  "The data folder $data is not yours: root owns $data. To make it yours, run this command as root:$nl    install -d -m 700 -o $player $data $launcher_folder$then_again$records_too" \
  "Lệnh này cũng chuyển $launcher_folder thành của bạn" "$data" players_closed
chown "$player:$player" "$share"

echo "--- (b) a missing data folder under a .local/share root owns"
missing_in_roots() {
  rm -rf "$data" "$launcher_folder"
  chown root:root "$share"
  chmod 0755 "$share"
}
share_stays_roots() { [ "$(owner "$share")" = root ] && [ "$(owner "$launcher_folder")" = "$player" ]; }
as_root_both_ways "missing in root's" missing_in_roots \
  "The data folder $data cannot be made: $data must be made in $share, which root owns and you may not write. To have it made for you, run this command as root:$nl    install -d -m 700 -o $player $data $launcher_folder$then_again$records_too" \
  "Không tạo được thư mục dữ liệu $data: $data phải được tạo trong $share, một thư mục thuộc về root mà bạn không được ghi vào. Để tạo nó cho bạn, hãy chạy lệnh sau với quyền root:" \
  "$data" share_stays_roots
# Deeper: .local/share missing too, in a .local root owns; the launcher makes the rest.
two_missing() {
  rm -rf "$home/.local"
  mkdir -m 0755 "$home/.local"
}
share_players() { [ "$(owner "$share")" = "$player" ]; }
as_root_both_ways "two missing in root's" two_missing \
  "The data folder $data cannot be made: $share must be made in $home/.local, which root owns and you may not write. To have it made for you, run this command as root:$nl    install -d -m 700 -o $player $share$then_again" \
  "Để tạo nó cho bạn, hãy chạy lệnh sau với quyền root:" "$data" share_players
rm -rf "$home/.local"
mkdir -p "$share"
chown -R "$player:$player" "$home/.local"

# Another account's data folder with its settings, and a hard link it has to a file of root's.
rootfile="$work/root-file"
echo "root's" >"$rootfile"
chmod 0644 "$rootfile"
plant_theirs() {
  mkdir -m 0755 "$1"
  printf '{"language":"en","theme":"violet"}' >"$1/settings.json"
  ln "$rootfile" "$1/hard-link"
  chown "$other:$other" "$1" "$1/settings.json"
}
# What the other account had is as it was, that account's, in the folder moved aside; the
# player's data folder holds none of it.
theirs_kept() {
  local aside=$1 folder=$2
  [ -d "$aside" ] && [ "$(owner "$aside")" = "$other" ] &&
    [ "$(owner "$aside/settings.json")" = "$other" ] &&
    [ "$(cat "$aside/settings.json")" = '{"language":"en","theme":"violet"}' ] &&
    [ "$(owner "$rootfile")" = root ] && [ "$(owner "$folder")" = "$player" ] &&
    [ ! -e "$folder/settings.json" ] && [ ! -e "$folder/hard-link" ]
}
aside_of() { ls -d "$1".set-aside-* 2>/dev/null | head -1; }

echo "--- (c) another account's data folder in the player's ~/.local/share"
rm -rf "$data"
plant_theirs "$data"
start
check "theirs in the player's folder: moved aside by the player" \
  told_is "The data folder $data is not yours: another account owns $data, and what it holds stays that account's. To move it aside, run this command:$nl    mv -T $data $data.set-aside-N${nl}Then start the launcher again: it makes a fresh data folder for you."
check "theirs in the player's folder: in Vietnamese too" vietnamese_tells "thuộc về một tài khoản khác, và những gì trong đó vẫn là của tài khoản ấy. Để chuyển nó sang chỗ khác, hãy chạy lệnh sau:"
run_told player
start
check "theirs in the player's folder: the next start opens a fresh one" opened_at "$data"
check "theirs in the player's folder: the records' folder can be made" records_made
check "theirs in the player's folder: nothing of theirs became the player's" theirs_kept "$(aside_of "$data")" "$data"

echo "--- (c) another account's data folder in a shared sticky folder, a quote in its name"
shared="$work/shared place"
mkdir -m 1777 "$shared"
chmod 1777 "$shared"
theirs="$shared/it's theirs"
plant_in_sticky() {
  rm -rf "$theirs" "$theirs".set-aside-*
  as "$other" sh -c 'mkdir -m 0755 "$1" && printf "{\"language\":\"en\",\"theme\":\"violet\"}" > "$1/settings.json"' sh "$theirs"
  ln "$rootfile" "$theirs/hard-link" 2>/dev/null
}
kept_in_sticky() { theirs_kept "$(aside_of "$theirs")" "$theirs"; }
script="mv -T $(q "$theirs") $(q "$theirs.set-aside-N") && install -d -m 700 -o $player $(q "$theirs")"
as_root_both_ways "theirs in a sticky folder" plant_in_sticky \
  "The data folder $theirs is not yours: another account owns $theirs, and what it holds stays that account's. To move it aside and make a fresh one for you, run this command as root:$nl    sh -c $(q "$script")$then_again" \
  "Để chuyển nó sang chỗ khác và tạo một thư mục mới cho bạn, hãy chạy lệnh sau với quyền root:" \
  "$theirs" kept_in_sticky OMBREVALE_DATA_DIR="$theirs"

echo "--- (d) a folder on the way another account owns"
their_folder="$shared/theirs"
as "$other" mkdir -m 0755 "$their_folder"
start OMBREVALE_DATA_DIR="$their_folder/data"
check "a folder of theirs on the way: no command on it, a data folder of the player's own" \
  told_is "The data folder $their_folder/data is not yours alone: $their_folder is a folder of another account's. Choose a data folder of your own outside it: start the launcher with OMBREVALE_DATA_DIR set to the absolute path of a folder of yours"
check "a folder of theirs on the way: in Vietnamese too" \
  bash -c "printf '%s\n' \"\$1\" | grep -qF \"\$2\"" sh "$window" "$their_folder là thư mục của một tài khoản khác. Hãy chọn một thư mục dữ liệu của riêng bạn ở ngoài thư mục đó"
start OMBREVALE_DATA_DIR="$home/ombrevale data"
check "a folder of theirs on the way: a folder of the player's own opens" opened_at "$home/ombrevale data"
check "a folder of theirs on the way: theirs is left as it was" \
  bash -c "[ \"\$(stat -c %U '$their_folder')\" = '$other' ] && [ -z \"\$(ls -A '$their_folder')\" ]"

echo "--- the player's data folder left open to others"
open_own="$home/open data"
mkdir -m 0777 "$open_own"
chmod 0777 "$open_own"
chown "$player:$player" "$open_own"
start OMBREVALE_DATA_DIR="$open_own"
check "the player's open folder: closed by the player" \
  told_is "The data folder $open_own is not yours alone: other accounts can write $open_own. To close it to them, run this command:$nl    chmod go-w $(q "$open_own")$then_again"
run_told player
start OMBREVALE_DATA_DIR="$open_own"
check "the player's open folder: the next start opens it" opened_at "$open_own"

echo "--- a folder of root's on the way every account can write, not sticky"
open_way="$work/open way"
mkdir -m 0777 "$open_way"
chmod 0777 "$open_way"
start OMBREVALE_DATA_DIR="$open_way/data"
check "root's open folder on the way: no command on it, a data folder of the player's own" \
  told_is "The data folder $open_way/data is not yours alone: other accounts can write $open_way, a folder of root's on its way, and could put another folder in its place. Choose a data folder of your own outside it: start the launcher with OMBREVALE_DATA_DIR set to the absolute path of a folder of yours"
check "root's open folder on the way: nothing made in it" test -z "$(ls -A "$open_way")"

echo "--- a data folder on a drive mounted for the other account"
player_uid=$(id -u "$player")
player_gid=$(id -g "$player")
other_uid=$(id -u "$other")
other_gid=$(id -g "$other")
media="$work/media"
mkdir -m 0755 "$media"
drive_mount="$media/Games Drive"
drive_data="$drive_mount/Ombrevale"
# A drive image of the kind $1, on a loop device as a disk is ($dev), with a data folder of the
# player's in it; or why not ($why).
make_drive() {
  local kind=$1 image="$work/$1.img" maker
  why=
  case "$kind" in
    ntfs) maker="mkntfs -F -Q -q -L Games" ;;
    vfat) maker="mkfs.vfat -n GAMES" ;;
    exfat) maker="mkfs.exfat -L Games" ;;
  esac
  command -v "${maker%% *}" >/dev/null 2>&1 || { why="${maker%% *} is missing"; return 1; }
  truncate -s 48M "$image" && $maker "$image" >/dev/null 2>&1 || { why="$maker failed"; return 1; }
  dev=$(losetup -f --show "$image") || { why="no loop device"; return 1; }
  loops+=("$dev")
  mkdir -p "$drive_mount"
  # Mounted for the other account, as the desktop mounts a drive for the account that plugged it
  # in: it shows that account as the owner of everything on it.
  if ! mount -o "uid=$other_uid,gid=$other_gid" "$dev" "$drive_mount" 2>"$work/mount.err"; then
    why="this machine cannot mount $kind: $(head -1 "$work/mount.err")"
    return 1
  fi
  mounts+=("$drive_mount")
  mkdir "$drive_data"
  printf '{"language":"en","theme":"violet"}' >"$drive_data/settings.json"
  umount "$drive_mount"
}
drive_for_other() {
  umount "$drive_mount" 2>/dev/null
  mount -o "uid=$other_uid,gid=$other_gid" "$dev" "$drive_mount"
}
# The player's settings on the drive are there as they were, and the player's now.
players_files_there() {
  [ "$(cat "$drive_data/settings.json")" = '{"language":"en","theme":"violet"}' ] &&
    [ "$(owner "$drive_data/settings.json")" = "$player" ] &&
    [ -z "$(ls -d "$drive_data"/settings.json.set-aside-* 2>/dev/null)" ]
}
# The other account can neither list the data folder $1 nor write in it, nor open its lock file
# (which it held before, stalling every turn of the player's).
closed_to_other() {
  local folder=$1
  [ -e "$folder/.ombrevale.lock" ] || { echo "  no lock file in $folder"; return 1; }
  if as "$other" ls "$folder" >/dev/null 2>&1; then echo "  the other account lists $folder"; return 1; fi
  if as "$other" sh -c ': >"$1/planted"' sh "$folder" 2>/dev/null; then
    echo "  the other account writes in $folder"
    return 1
  fi
  if as "$other" sh -c 'exec 3<"$1/.ombrevale.lock"' sh "$folder" 2>/dev/null; then
    echo "  the other account opens $folder/.ombrevale.lock"
    return 1
  fi
}
# After a fix: the player's files there, closed to the other account, the drive mounted at its
# place (nothing made on the disk below in its stead).
drive_fixed() {
  players_files_there && closed_to_other "$drive_data" && mountpoint -q "$drive_mount"
}
# The type the launcher tells for the drive of kind $1 mounted at $2: its driver, as the mount
# table names it.
told_type() {
  local fstype
  fstype=$(findmnt -n -o FSTYPE --mountpoint "$2")
  case "$fstype" in
    fuseblk) if [ "$1" = ntfs ]; then echo ntfs-3g; else echo exfat-fuse; fi ;;
    fuse.exfat) echo exfat-fuse ;;
    ntfs) echo ntfs3 ;;
    *) echo "$fstype" ;;
  esac
}
yours="uid=$player_uid,gid=$player_gid,umask=077"
drive_told() {
  echo "The data folder $drive_data is not yours alone: $drive_mount lies on a drive mounted for another account, where nobody can tell whose files are whose. To mount it again at the same place for you alone, run this command as root:$nl    sh -c $(q "$1")$then_again If /etc/fstab lists this drive, it is mounted for the other account again the next time the computer starts, unless you add $yours to the options on its line. Or start the launcher with OMBREVALE_DATA_DIR set to the absolute path of a folder of yours elsewhere."
}
drive_told_vi="Để gắn lại ổ đó ở đúng chỗ cũ cho riêng bạn, hãy chạy lệnh sau với quyền root:"
# The drive of kind $3 that `$2` mounts for the other account, refused with the mount of $5 (a
# shell word) with the options "$4$yours" told, tried both ways; then the disk below its mount
# point holds nothing.
remounted_both_ways() {
  local what=$1 make=$2 kind=$3 lead=$4 source=$5 script
  $make
  script="umount $(q "$drive_mount") && mount -t $(told_type "$kind" "$drive_mount") -o $lead$yours $source $(q "$drive_mount")"
  as_root_both_ways "$what" "$make" "$(drive_told "$script")" "$drive_told_vi" \
    "$drive_data" drive_fixed OMBREVALE_DATA_DIR="$drive_data"
  umount "$drive_mount"
  check "$what: nothing made on the disk below it" test -z "$(ls -A "$drive_mount")"
}
for kind in ntfs exfat vfat; do
  if ! make_drive "$kind"; then
    echo "skipped: a $kind drive: $why"
    continue
  fi
  remounted_both_ways "a $kind drive mounted for the other account" drive_for_other "$kind" "" "$dev"
done

# An NTFS image at $1 labelled $2, holding a data folder of the player's with its settings; or why
# not ($why).
make_ntfs_image() {
  local image=$1 label=$2 fill="$work/fill"
  why=
  command -v mkntfs >/dev/null 2>&1 || { why="mkntfs is missing"; return 1; }
  truncate -s 48M "$image" && mkntfs -F -Q -q -L "$label" "$image" >/dev/null 2>&1 ||
    { why="mkntfs failed"; return 1; }
  mkdir -p "$fill"
  mount -o loop "$image" "$fill" 2>"$work/mount.err" ||
    { why="this machine cannot mount ntfs: $(head -1 "$work/mount.err")"; return 1; }
  mkdir "$fill/Ombrevale"
  printf '{"language":"en","theme":"violet"}' >"$fill/Ombrevale/settings.json"
  umount "$fill"
}

echo "--- a data folder on an image mounted for the other account with mount -o loop"
# The loop device goes with the unmount: the told mount is of the image, through a loop device.
loop_image="$work/ổ ntfs's.img"
loop_for_other() {
  umount "$drive_mount" 2>/dev/null
  mount -o "loop,uid=$other_uid,gid=$other_gid" "$loop_image" "$drive_mount"
}
if make_ntfs_image "$loop_image" Games; then
  remounted_both_ways "an image mounted with -o loop for the other account" loop_for_other ntfs \
    "loop," "$(q "$loop_image")"
else
  echo "skipped: an image mounted with -o loop: $why"
fi

check "setfacl is there to make udisks2's folders (scripts/setup installs acl)" \
  sh -c "command -v setfacl >/dev/null"

echo "--- a data folder on the player's drive that udisks2 has not mounted"
label="OV$$"
ovdata_image="$work/ovdata.img"
if udisks_folder "$player" && make_ntfs_image "$ovdata_image" "$label"; then
  place="/media/$player/$label"
  on_drive="$place/Ombrevale"
  start OMBREVALE_DATA_DIR="$on_drive"
  lead="The data folder $on_drive lies on the drive $label, which is not mounted: $place is where it is mounted, and no drive is mounted there now. The launcher made nothing in its place."
  if [ -e "/dev/disk/by-label/$label" ]; then
    check "a drive not mounted: refused, the player's mount of its device on a line of its own" \
      told_is "$lead Mount the drive from your file manager, or with this command:$nl    udisksctl mount -b $(readlink -f "/dev/disk/by-label/$label")$then_again"
  else
    check "a drive not mounted: refused, naming the drive and its place" \
      told_is "$lead Connect the drive and mount it from your file manager, then start the launcher again."
  fi
  check "a drive not mounted: in Vietnamese too" \
    bash -c "printf '%s\n' \"\$1\" | grep -qF \"\$2\"" sh "$window" "Thư mục dữ liệu $on_drive nằm trên ổ đĩa $label, nhưng ổ này chưa được gắn: $place là nơi ổ được gắn vào"
  check "a drive not mounted: nothing made where it mounts" test ! -e "$place"
  # The player mounts it, as udisks2 does: its folder made, the drive mounted for the player
  # alone.
  mkdir -m 0700 "$place" && mount -o "loop,uid=$player_uid,gid=$player_gid,dmask=0077,fmask=0177" \
    "$ovdata_image" "$place" && mounts+=("$place")
  start OMBREVALE_DATA_DIR="$on_drive"
  check "a drive not mounted: once mounted, the next start opens the data folder on it" opened_at "$on_drive"
  check "a drive not mounted: the player's settings there" \
    test "$(cat "$on_drive/settings.json")" = '{"language":"en","theme":"violet"}'
  check "a drive not mounted: once mounted, closed to the other account" closed_to_other "$on_drive"
  umount "$place" && rmdir "$place"
else
  echo "skipped: the player's drive udisks2 has not mounted: ${why:-the folder udisks2 mounts drives in could not be made}"
fi

echo "--- a data folder behind the folder where udisks2 mounts the other account's drives"
theirs_image="$work/theirs.img"
if udisks_folder "$other" && make_ntfs_image "$theirs_image" OVDATA; then
  their_place="/media/$other/OVDATA"
  mkdir -m 0700 "$their_place" &&
    mount -o "loop,uid=$other_uid,gid=$other_gid,dmask=0077,fmask=0177" "$theirs_image" "$their_place" &&
    mounts+=("$their_place")
  start OMBREVALE_DATA_DIR="$their_place/Ombrevale"
  check "behind another account's drives' folder: refused naming it, no raw error" \
    told_is "The data folder $their_place/Ombrevale cannot be reached: /media/$other is where another account's drives are mounted, and only that account may open it. Mount the drive from your own session (your file manager mounts it in a folder of yours), or start the launcher with OMBREVALE_DATA_DIR set to the absolute path of a folder of yours elsewhere."
  check "behind another account's drives' folder: in Vietnamese too" \
    bash -c "printf '%s\n' \"\$1\" | grep -qF \"\$2\"" sh "$window" "Không tới được thư mục dữ liệu $their_place/Ombrevale: /media/$other là nơi gắn các ổ đĩa của một tài khoản khác, và chỉ tài khoản ấy được mở nó."
  check "behind another account's drives' folder: no system error text in either language" \
    bash -c "! printf '%s\n' \"\$1\" | grep -qiE 'os error|permission denied'" sh "$out"
  umount "$their_place"
else
  echo "skipped: the other account's drives' folder: ${why:-the folder udisks2 mounts drives in could not be made}"
fi

echo "--- an OMBREVALE_DATA_DIR that is not an absolute path"
rm -rf "$data" "$launcher_folder"
start OMBREVALE_DATA_DIR="~/Games/ov"
check "~ in OMBREVALE_DATA_DIR: refused naming it, with its absolute form" \
  told_is "OMBREVALE_DATA_DIR is set to ~/Games/ov, which is not an absolute path, so the launcher cannot tell which folder it names and uses no data folder. Set OMBREVALE_DATA_DIR to $home/Games/ov instead, then start the launcher again."
check "~ in OMBREVALE_DATA_DIR: in Vietnamese too" \
  bash -c "printf '%s\n' \"\$1\" | grep -qF \"\$2\"" sh "$window" "Biến OMBREVALE_DATA_DIR đang là ~/Games/ov, không phải một đường dẫn tuyệt đối"
check "~ in OMBREVALE_DATA_DIR: no data folder made anywhere" \
  bash -c "[ ! -e '$home/Games' ] && [ ! -e '$data' ] && [ ! -e '$launcher_folder' ]"
start OMBREVALE_DATA_DIR="$home/Games/ov"
check "~ in OMBREVALE_DATA_DIR: set as told, the next start opens it" opened_at "$home/Games/ov"
start OMBREVALE_DATA_DIR="Games/ov"
check "a relative OMBREVALE_DATA_DIR: refused naming it" \
  told_is "OMBREVALE_DATA_DIR is set to Games/ov, which is not an absolute path, so the launcher cannot tell which folder it names and uses no data folder. Set OMBREVALE_DATA_DIR to the absolute path of the folder you want (one that starts with /), then start the launcher again."
check "a relative OMBREVALE_DATA_DIR: no default data folder made" test ! -e "$data"

echo "--- starts racing the other account making the data folder in the shared sticky folder"
raced="$shared/raced"
unnamed=0
for i in $(seq 1 40); do
  rm -rf "$raced" "$raced".set-aside-*
  as "$other" mkdir -m 0755 "$raced" 2>/dev/null &
  maker=$!
  start OMBREVALE_DATA_DIR="$raced"
  wait "$maker"
  case "$out" in
    "opened $raced"*) ;;
    *"The data folder $raced is not yours: another account owns $raced, and what it holds stays that account's."*) ;;
    *) unnamed=$((unnamed + 1)); echo "  start $i: $out" ;;
  esac
done
check "every raced start opened the folder or was refused naming it" test "$unnamed" -eq 0

echo "--- a refused start leaves no lock file it made"
# A folder the other account planted in the player's data folder, a drive mounted on it.
planted() {
  umount "$data/cache" 2>/dev/null
  rm -rf "$data"
  mkdir -m 0700 "$data"
  chown "$player:$player" "$data"
  mkdir -m 0755 "$data/cache"
  chown "$other:$other" "$data/cache"
  mkdir -p "$work/elsewhere"
  mount --bind "$work/elsewhere" "$data/cache" && mounts+=("$data/cache")
}
if planted 2>/dev/null; then
  start
  check "a drive on a planted folder: refused" test "$(printf '%s\n' "$out" | head -1)" = refused
  check "a drive on a planted folder: no lock file left in the folder refused" test ! -e "$data/.ombrevale.lock"
  as_root_both_ways "a drive on a planted folder" planted \
    "The data folder $data holds $data/cache, which is not yours alone and cannot be moved aside: a drive is mounted on it. To unmount it, run this command as root:$nl    umount $data/cache$then_again" \
    "có một ổ đĩa được gắn vào đó. Để gỡ ổ đó ra, hãy chạy lệnh sau với quyền root:" \
    "$data" true
else
  echo "skipped: bind mounts are not allowed here"
fi

echo "data folder account checks failed: $failures"
[ "$failures" -eq 0 ]
