#!/usr/bin/env bash
# How the real window (Xvfb, probe page) draws, with NVIDIA's own driver shown to it: each session
# runs in a private mount namespace where /proc/driver/nvidia and /sys/module/nvidia stand, as the
# driver leaves them, over empty file systems of the session's own:
#   nvidia   the web process runs with WEBKIT_DISABLE_DMABUF_RENDERER=1 and draws without
#            compositing; the page answers; the choice is logged once;
#   own      the player's own WEBKIT_DISABLE_DMABUF_RENDERER=0 is kept (the web process runs with
#            it, WebKit composites), logged once as kept; the page's web process killed twice
#            within a minute: after the first end it is loaded as before, after the second it is
#            loaded drawn without the GPU (no compositor in the new web process), logged once, and
#            it answers.
# Exits 77 (skipped) where the machine lets no test make a mount namespace.
# usage: drawing_test.sh <build dir>
set -uo pipefail
build=$1
work=$(mktemp -d)
trap '[ "${KEEP:-}" ] || rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"
. "$(dirname "$0")/sessions.sh"

# NVIDIA's driver as the kernel shows it, in a mount namespace of the session's own; then the
# command given. The namespace starts with a copy of every mount of the moment, other tests'
# drives under /tmp among them (loop devices, FUSE): those copies are let go first, so that a
# drive such a test unmounts and mounts again is not kept mounted here as it was.
cat >"$work/nvidia_shown.sh" <<'EOS'
awk '{ for (i = 7; $i != "-"; i++) {} }
  $5 ~ "^/tmp/" && ($(i + 1) ~ "^fuse" || $(i + 2) ~ "^/dev/loop") { print $5 }' \
  /proc/self/mountinfo | sort -r | while read -r at; do
  umount -l "$(printf '%b' "$at")" 2>/dev/null
done
mount -t tmpfs ov-nvidia /proc/driver && mkdir /proc/driver/nvidia &&
  mount -t tmpfs ov-nvidia /sys/module && mkdir /sys/module/nvidia || exit 1
exec "$@"
EOS
if ! unshare -m -- sh "$work/nvidia_shown.sh" true 2>/dev/null; then
  echo "skipped: this machine lets no test make a mount namespace over /proc/driver and /sys/module"
  exit 77
fi
run_nvidia_session() {  # run_nvidia_session <name> <script body>
  write_session "$1" "$2"
  unshare -m -- sh "$work/nvidia_shown.sh" xvfb-run -a -s '-screen 0 1920x1080x24' "$work/$1.sh"
}
# The web process's value of the variable, and its threads, once its page answers.
cat >>"$work/lib.sh" <<'EOS'
look_at() {  # look_at <web process> <n>
  tr '\0' '\n' </proc/"$1"/environ | grep '^WEBKIT_DISABLE_DMABUF_RENDERER=' >"$d/environ-$2"
  threads_of "$1" >"$d/threads-$2"
}
EOS

# ---- nvidia -----------------------------------------------------------------------------------
run_nvidia_session nvidia '
out="$d/out"
unset WEBKIT_DISABLE_DMABUF_RENDERER WEBKIT_DISABLE_COMPOSITING_MODE
OV_PROBE_MODE=revive "'"$build"'/OmbrevaleProbe.exe" >"$out" 2>"$d/err" &
pid=$!
wait_line "$out" "^probe: revive ready 1 " 120
look_at "$(web_process_of $pid)" 1
kill $pid
end_of $pid "$d/status"
'
n="$work/nvidia"
cat "$n/notes" 2>/dev/null
check "nvidia: the page answers" grep -q '^probe: revive ready 1 ' "$n/out"
check "nvidia: its web process runs with the DMA-BUF renderer off" grep -qx 'WEBKIT_DISABLE_DMABUF_RENDERER=1' "$n/environ-1"
check "nvidia: it draws without compositing" bash -c "! grep -q Compositor '$n/threads-1'"
check "nvidia: logged once" \
  test "$(grep -c ' window.drawing nvidia_driver WEBKIT_DISABLE_DMABUF_RENDERER=1$' "$n/root/launcher.log")" = 1

# ---- own --------------------------------------------------------------------------------------
run_nvidia_session own '
out="$d/out"
unset WEBKIT_DISABLE_COMPOSITING_MODE
export WEBKIT_DISABLE_DMABUF_RENDERER=0
OV_PROBE_MODE=revive "'"$build"'/OmbrevaleProbe.exe" >"$out" 2>"$d/err" &
pid=$!
wait_line "$out" "^probe: revive ready 1 " 120
wp=$(web_process_of $pid)
look_at "$wp" 1
kill -9 "$wp"
wait_line "$out" "^probe: revive ready 2 " 60
wp=$(new_web_process $pid "$wp")
look_at "$wp" 2
kill -9 "$wp"
wait_line "$out" "^probe: revive ready 3 " 60
look_at "$(new_web_process $pid "$wp")" 3
kill $pid
end_of $pid "$d/status"
'
o="$work/own"
cat "$o/notes" 2>/dev/null
check "own: the player's own value is kept" grep -qx 'WEBKIT_DISABLE_DMABUF_RENDERER=0' "$o/environ-1"
check "own: logged once, as kept" \
  test "$(grep -c ' window.drawing nvidia_driver players_own WEBKIT_DISABLE_DMABUF_RENDERER=0$' "$o/root/launcher.log")" = 1
check "own: WebKit composites" grep -q Compositor "$o/threads-1"
check "own: after one end the page is drawn as before" grep -q Compositor "$o/threads-2"
check "own: after a second end within the minute the page answers" grep -q '^probe: revive ready 3 ' "$o/out"
check "own: drawn without the GPU then (no compositor)" bash -c "test -s '$o/threads-3' && ! grep -q Compositor '$o/threads-3'"
check "own: that is logged once" \
  test "$(grep -c ' window.drawing_without_gpu ends_in_a_minute=2$' "$o/root/launcher.log")" = 1

echo "drawing checks failed: $failures"
[ "$failures" -eq 0 ]
