#!/usr/bin/env bash
# The launcher's start as far as its data folder (data-folder-opener), run as a player account
# made here with useradd, against data folders root and a second account made here own: each
# refusal names the folder and says what is true there; the command it tells, run exactly as
# told (as root where it says so, else as the player), makes the next start open the folder, and
# nothing of the other account's becomes the player's. Also: starts racing the other account
# making the data folder in a shared sticky folder end opened or refused naming the folder, and a
# refused start leaves no lock file it made. The accounts and every mount go at the end, also on
# a failure.
# usage: data_folder_accounts_test.sh <build dir>
set -uo pipefail
build=$1
skip() {
  echo "skipped: $1"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "making accounts needs root"
for tool in useradd userdel setpriv flock; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing"
done
[ -x "$build/data-folder-opener" ] || { echo "FAIL: $build/data-folder-opener is not built"; exit 1; }

work=$(mktemp -d /tmp/ov-accounts.XXXXXX)
chmod 0755 "$work"
player=ovplayer$$
other=ovother$$
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount -l "$m" 2>/dev/null; done
  accounts userdel "$player" 2>/dev/null
  accounts userdel "$other" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Copies of this test on one machine take turns at the account files.
accounts() { flock /tmp/ov-test-accounts.lock "$@"; }
accounts useradd -M -U -d "$work/home" -s /bin/sh "$player" || { echo "FAIL: useradd $player"; exit 1; }
accounts useradd -M -U -d "$work/other-home" -s /bin/sh "$other" || { echo "FAIL: useradd $other"; exit 1; }
home="$work/home"
share="$home/.local/share"
mkdir -p "$share"
chown -R "$player:$player" "$home"
# The program where every account reaches it.
cp "$build/data-folder-opener" "$work/opener"
chmod 0755 "$work/opener"

. "$(dirname "$0")/checks.sh"

# Runs a command as the account $1, with its own groups and a login's environment.
as() {
  local who=$1
  shift
  setpriv --reuid="$(id -u "$who")" --regid="$(id -g "$who")" --init-groups \
    env -i HOME="$home" PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
# Starts as the player with the environment given ("NAME=value" …); $out is what it said, and
# $told the refusal's English as its line on the error stream says it.
start() {
  out=$(as "$player" "$@" "$work/opener")
  told=$(printf '%s\n' "$out" | sed -n 2p | sed 's/^Failed to setup app: error encountered during setup hook: //')
}
# The command the refusal tells (what follows its last "with: ", to the end of its sentence),
# run as it says: as root, or as the player.
run_told() {
  local command
  command=$(printf '%s\n' "$told" | sed 's/.* with: //; s/, then start the launcher again.*$//')
  echo "  running ($1): $command"
  if [ "$1" = root ]; then sh -c "$command"; else as "$player" sh -c "$command"; fi
}
# The refusal told as expected, the number of a name moved aside read as N.
told_is() {
  local seen
  seen=$(printf '%s\n' "$told" | sed 's/\.set-aside-[0-9][0-9]*/.set-aside-N/g')
  [ "$seen" = "$1" ] || { echo "  told:     $seen"; echo "  expected: $1"; return 1; }
}
# The Vietnamese form is in the window's text, with the same command.
vietnamese_tells() {
  printf '%s\n' "$out" | sed -n 3p | grep -qF "$1"
}
owner() { stat -c %U "$1"; }

data="$share/OmbrevaleNative"

echo "--- (a) a data folder root owns"
for mode in 0755 0700 0777; do
  rm -rf "$data"
  mkdir -m "$mode" "$data"
  chmod "$mode" "$data"
  # What a launcher run once with sudo, keeping HOME, leaves there.
  printf '{"language":"en"}' >"$data/settings.json"
  echo "1 launcher.started" >"$data/launcher.log"
  mkdir "$data/cache"
  start
  fix="chown $player $data"
  [ "$mode" = 0777 ] && fix="$fix && chmod go-w $data"
  check "root's $mode: refused" test "$(printf '%s\n' "$out" | head -1)" = refused
  check "root's $mode: says root owns it and the command as root" \
    told_is "The data folder $data is not yours: root owns $data. Give it to you as root with: $fix, then start the launcher again"
  check "root's $mode: in Vietnamese too" vietnamese_tells "thuộc về root. Hãy chuyển quyền sở hữu nó cho bạn bằng lệnh (với quyền root): $fix, rồi mở lại launcher"
  run_told root
  start
  check "root's $mode: the next start opens it" test "$out" = "opened $data"
  check "root's $mode: it is the player's now, closed to others" \
    test "$(stat -c %U "$data")" = "$player" -a $((0$(stat -c %a "$data") & 022)) -eq 0
done

echo "--- (b) a missing data folder under a .local/share root owns"
rm -rf "$data"
chown root:root "$share"
chmod 0755 "$share"
start
check "missing in root's: refused naming the folder and the one to make as root" \
  told_is "The data folder $data cannot be made: $data must be made in $share, which root owns and you may not write. Make it for you as root with: mkdir -m 700 $data && chown $player $data, then start the launcher again"
check "missing in root's: in Vietnamese too" vietnamese_tells "Không tạo được thư mục dữ liệu $data: $data phải được tạo trong $share, một thư mục thuộc về root mà bạn không được ghi vào. Hãy tạo nó cho bạn bằng lệnh (với quyền root): mkdir -m 700 $data && chown $player $data, rồi mở lại launcher"
run_told root
start
check "missing in root's: the next start opens it" test "$out" = "opened $data"
check "missing in root's: root's folder stays root's" test "$(owner "$share")" = root
# Deeper: .local/share missing too, in a .local root owns; the launcher makes the rest.
rm -rf "$home/.local"
mkdir -m 0755 "$home/.local"
start
check "two missing in root's: the first one is made as root" \
  told_is "The data folder $data cannot be made: $share must be made in $home/.local, which root owns and you may not write. Make it for you as root with: mkdir -m 700 $share && chown $player $share, then start the launcher again"
run_told root
start
check "two missing in root's: the next start makes the rest and opens it" test "$out" = "opened $data"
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
  told_is "The data folder $data is not yours: another account owns $data, and what it holds stays that account's. Move it aside with: mv -T $data $data.set-aside-N, then start the launcher again: it makes a fresh data folder for you"
check "theirs in the player's folder: in Vietnamese too" vietnamese_tells "thuộc về một tài khoản khác, và những gì trong đó vẫn là của tài khoản ấy. Hãy chuyển nó sang chỗ khác bằng lệnh: mv -T $data $data.set-aside-"
run_told player
start
check "theirs in the player's folder: the next start opens a fresh one" test "$out" = "opened $data"
check "theirs in the player's folder: nothing of theirs became the player's" theirs_kept "$(aside_of "$data")" "$data"

echo "--- (c) another account's data folder in a shared sticky folder"
shared="$work/shared place"
mkdir -m 1777 "$shared"
chmod 1777 "$shared"
theirs="$shared/data"
as "$other" sh -c 'mkdir -m 0755 "$1" && printf "{\"language\":\"en\",\"theme\":\"violet\"}" > "$1/settings.json"' sh "$theirs"
ln "$rootfile" "$theirs/hard-link" 2>/dev/null
start OMBREVALE_DATA_DIR="$theirs"
check "theirs in a sticky folder: moved aside and made afresh as root" \
  told_is "The data folder $theirs is not yours: another account owns $theirs, and what it holds stays that account's. Move it aside and make a fresh one for you as root with: mv -T '$theirs' '$theirs.set-aside-N' && mkdir -m 700 '$theirs' && chown $player '$theirs', then start the launcher again"
run_told root
start OMBREVALE_DATA_DIR="$theirs"
check "theirs in a sticky folder: the next start opens it" test "$out" = "opened $theirs"
check "theirs in a sticky folder: nothing of theirs became the player's" theirs_kept "$(aside_of "$theirs")" "$theirs"

echo "--- (d) a folder on the way another account owns"
their_folder="$shared/theirs"
as "$other" mkdir -m 0755 "$their_folder"
start OMBREVALE_DATA_DIR="$their_folder/data"
check "a folder of theirs on the way: no command on it, a data folder of the player's own" \
  told_is "The data folder $their_folder/data is not yours alone: $their_folder is a folder of another account's. Choose a data folder of your own outside it: start the launcher with OMBREVALE_DATA_DIR set to the absolute path of a folder of yours"
check "a folder of theirs on the way: in Vietnamese too" vietnamese_tells "$their_folder là thư mục của một tài khoản khác. Hãy chọn một thư mục dữ liệu của riêng bạn ở ngoài thư mục đó"
start OMBREVALE_DATA_DIR="$home/ombrevale data"
check "a folder of theirs on the way: a folder of the player's own opens" test "$out" = "opened $home/ombrevale data"
check "a folder of theirs on the way: theirs is left as it was" \
  bash -c "[ \"\$(stat -c %U '$their_folder')\" = '$other' ] && [ -z \"\$(ls -A '$their_folder')\" ]"

echo "--- a folder of root's on the way every account can write, not sticky"
open_way="$work/open way"
mkdir -m 0777 "$open_way"
chmod 0777 "$open_way"
start OMBREVALE_DATA_DIR="$open_way/data"
check "root's open folder on the way: no command on it, a data folder of the player's own" \
  told_is "The data folder $open_way/data is not yours alone: other accounts can write $open_way, a folder of root's on its way, and could put another folder in its place. Choose a data folder of your own outside it: start the launcher with OMBREVALE_DATA_DIR set to the absolute path of a folder of yours"
check "root's open folder on the way: nothing made in it" test -z "$(ls -A "$open_way")"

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
    "opened $raced") ;;
    *"The data folder $raced is not yours: another account owns $raced, and what it holds stays that account's."*) ;;
    *) unnamed=$((unnamed + 1)); echo "  start $i: $out" ;;
  esac
done
check "every raced start opened the folder or was refused naming it" test "$unnamed" -eq 0

echo "--- a refused start leaves no lock file it made"
rm -rf "$data"
mkdir -m 0700 "$data"
chown "$player:$player" "$data"
mkdir -m 0755 "$data/cache"
chown "$other:$other" "$data/cache"
mkdir -p "$work/elsewhere"
if mount --bind "$work/elsewhere" "$data/cache" 2>/dev/null; then
  mounts+=("$data/cache")
  start
  check "a drive on a planted folder: refused naming it" \
    told_is "The data folder $data holds $data/cache, which is not yours alone and cannot be moved aside: a drive is mounted on it. Have it unmounted (as root: umount $data/cache), then start the launcher again"
  check "a drive on a planted folder: no lock file left in the folder refused" test ! -e "$data/.ombrevale.lock"
  umount "$data/cache"
  start
  check "a drive on a planted folder: once unmounted, the next start opens it" test "$out" = "opened $data"
else
  echo "skipped: bind mounts are not allowed here"
fi

echo "data folder account checks failed: $failures"
[ "$failures" -eq 0 ]
