#!/usr/bin/env bash
# The game-folder picker over a /tmp whose entries change quickly: starts a subject under Xvfb
# (with openbox), opens its folder picker, types Ctrl+L and "/tmp/" as a player does, and samples
# the main thread's CPU and the process's RSS once a second, while the chosen load runs; then
# closes the picker and samples on. Each run has a mount namespace and a /tmp of its own, so the
# churn and the FUSE drives touch nothing else on the machine (needs root, as CI has).
# usage: bench/picker_churn.sh <launcher|plain|plain-idle> <load> <seconds> [build dir]
#   load: words joined by "+": churn (a new entry and a removal in /tmp as fast as one core
#   makes them, 200 kept), fuse (an NTFS image mounted through ntfs-3g in /tmp and unmounted,
#   over and over), busy (a busy loop per CPU the run may use), or none.
# CPUS=0,1 runs everything on two CPUs, as on a two-core machine. See docs/performance.md.
set -euo pipefail
subject=$1 load=$2 secs=$3
build=$(realpath "${4:-build}")
work=$(mktemp -d /var/tmp/picker-churn.XXXXXX)
trap 'rm -rf "$work"' EXIT
out=$work/out
truncate -s 8M "$work/ntfs.img"
mkntfs -F -Q -q "$work/ntfs.img" >/dev/null 2>&1

cat >"$work/session.sh" <<EOS
#!/usr/bin/env bash
set -u
d=/tmp/run; mkdir -p \$d/home \$d/local \$d/root
export HOME=\$d/home XDG_CACHE_HOME=\$d/cache XDG_DATA_HOME=\$d/data XDG_CONFIG_HOME=\$d/config
export LOCALAPPDATA=\$d/local OMBREVALE_DATA_DIR=\$d/root NO_AT_BRIDGE=1
openbox --sm-disable >/dev/null 2>&1 &
wm=\$!
sleep 1
case $subject in
  launcher) "$build/OmbrevaleLauncher.exe" >\$d/out 2>&1 & ;;
  plain) "$build/bench_picker_plain" >\$d/out 2>&1 & ;;
  plain-idle) "$build/bench_picker_plain" idle >\$d/out 2>&1 & ;;
esac
pid=\$!
if [ $subject = launcher ]; then
  for i in \$(seq 1 100); do
    wid=\$(xdotool search --pid \$pid --onlyvisible 2>/dev/null | head -1)
    [ -n "\$wid" ] && break
    sleep 0.2
  done
  sleep 6
  # Settings, then the game folder's button.
  xdotool mousemove --window \$wid 103 395 click 1
  sleep 2
  xdotool mousemove --window \$wid 996 308 click 1
fi
for i in \$(seq 1 100); do
  dialog=\$(xdotool search --name "Game folder" 2>/dev/null | head -1)
  [ -n "\$dialog" ] && break
  sleep 0.2
done
[ -z "\$dialog" ] && { echo "no picker" >>$out; kill -9 \$pid; exit 1; }
sleep 2
loads=()
case $load in *churn*) "$build/bench_tmp_churn" /tmp $((secs + 10)) >>$out & loads+=(\$!) ;; esac
case $load in *fuse*)
  ( end=\$((SECONDS + $((secs + 10)))); n=0
    trap 'echo "fuse \$n mounts"; exit 0' TERM
    while [ \$SECONDS -lt \$end ]; do
      m=/tmp/fuse-\$((n % 4)); mkdir -p \$m
      ntfs-3g "$work/ntfs.img" \$m 2>/dev/null && sleep 0.3 && umount \$m
      rmdir \$m; n=\$((n + 1))
    done
    echo "fuse \$n mounts" ) >>$out &
  loads+=(\$!) ;;
esac
case $load in *busy*)
  for k in \$(seq 1 \$(nproc)); do timeout $((secs + 10)) bash -c 'while :; do :; done' & loads+=(\$!); done ;;
esac
sample() {  # <phase>: the time, the main thread's CPU ticks and the process's RSS in KiB
  echo "\$1 \$(date +%s.%N) \$(awk '{print \$14 + \$15}' /proc/\$pid/task/\$pid/stat) \$(awk '/VmRSS/ {print \$2}' /proc/\$pid/status)" >>$out
}
for s in 1 2 3 4 5; do sample open; sleep 1; done
xdotool windowactivate --sync \$dialog 2>/dev/null || xdotool windowfocus --sync \$dialog
xdotool key ctrl+l
sleep 0.5
xdotool type --delay 120 /tmp/
for s in \$(seq 1 $secs); do sample typed; sleep 1; done
xdotool key Escape
kill \${loads[@]} 2>/dev/null
for s in \$(seq 1 8); do sample closed; sleep 1; done
kill -9 \$pid \$wm 2>/dev/null
wait 2>/dev/null
true
EOS
chmod +x "$work/session.sh"
taskset -c "${CPUS:-0-$(($(nproc) - 1))}" unshare -m --propagation private bash -c \
  "mount -t tmpfs -o size=256m tmpfs /tmp && timeout $((secs + 90)) xvfb-run -a -s '-screen 0 1920x1080x24' $work/session.sh" || true
# The main thread's CPU over each phase (ticks of 10 ms per second, in %) and the RSS at its end.
awk -v subject="$subject" -v load="$load" -v cpus="${CPUS:-all}" '
  /^(open|typed|closed) / {
    if (phase[$1] == "") { t0[$1] = $2; c0[$1] = $3; phase[$1] = 1 }
    t1[$1] = $2; c1[$1] = $3; rss[$1] = $4; if ($4 > top) top = $4
  }
  /^(churn|fuse) / { note = note " " $0 }
  END {
    printf "%s, load %s, CPUs %s:", subject, load, cpus
    n = split("open typed closed", ph, " ")
    for (i = 1; i <= n; i++) {
      p = ph[i]; dt = t1[p] - t0[p]
      printf " %s: main thread %.0f%%, RSS %.0f MiB;", p, (dt > 0 ? (c1[p] - c0[p]) / dt : 0), rss[p] / 1024
    }
    printf " highest RSS %.0f MiB;%s\n", top / 1024, note
  }' "$out"
