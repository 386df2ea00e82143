# Sourced by the accounts tests, after checks.sh: a player account and another account made for
# the test ($player and $other, "<$1>player<pid>" and "<$1>other<pid>"), a work folder of the
# test's own ($work, /tmp/<$2>.XXXXXX), the player's home in it ($home, its $share made), the
# player's sudo rule (checked), and an end that takes back all the test made, also on a failure:
# what the test's own `ending` ends (where it defines one), then the mounts, loop devices and
# folders made in /media it lists ($mounts, $loops, $media_made), the sudo rule, the accounts and
# the work folder.
work=$(mktemp -d "/tmp/$2.XXXXXX")
chmod 0755 "$work"
player=$1player$$
other=$1other$$
sudo_rule=/etc/sudoers.d/ov-test-$player
mounts=()
loops=()
media_made=()
cleanup() {
  if declare -F ending >/dev/null; then ending; fi
  for m in "${mounts[@]}"; do umount -l "$m" 2>/dev/null; done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null; done
  for d in "${media_made[@]}"; do rm -rf --one-file-system "$d"; done
  rm -f "$sudo_rule"
  accounts userdel "$player" 2>/dev/null
  accounts userdel "$other" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Copies of the accounts tests on one machine take turns at the account files.
accounts() { flock /tmp/ov-test-accounts.lock "$@"; }
accounts useradd -M -U -d "$work/home" -s /bin/sh "$player" || { echo "FAIL: useradd $player"; exit 1; }
accounts useradd -M -U -d "$work/other-home" -s /bin/sh "$other" || { echo "FAIL: useradd $other"; exit 1; }
home="$work/home"
share="$home/.local/share"
mkdir -p "$share"
chown -R "$player:$player" "$home"

# The player may run anything as root through sudo, as an administrator's account may.
have_sudo=0
if command -v sudo >/dev/null 2>&1 && [ -d /etc/sudoers.d ]; then
  printf '%s ALL=(ALL:ALL) NOPASSWD: ALL\n' "$player" >"$sudo_rule"
  chmod 0440 "$sudo_rule"
  have_sudo=1
fi
check "sudo is there to run the commands told as root after it (scripts/setup installs it)" \
  test "$have_sudo" -eq 1

# The line of what was told ($told) that holds its command, as a player selects it: indent and
# all.
told_line() { printf '%s\n' "$told" | grep -m1 '^    '; }
# Pastes that command as the player would: "player" into the player's shell (run through the
# test's own `as`), "sudo" into the player's shell after "sudo ", "root" into a root shell.
run_told() {
  local line
  line=$(told_line)
  echo "  running ($1):$line"
  case "$1" in
    player) as "$player" bash -c "$line" ;;
    sudo) as "$player" bash -c "sudo $line" ;;
    root) env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin bash -c "$line" ;;
  esac
}
