# Shared by the window benchmarks (sourced): their own X server, and a fresh home for each
# program they start.

# in_own_x ARGS...: runs the calling script again, with ARGS, under its own Xvfb (1920x1080, no
# GPU); returns at once when already there.
in_own_x() {
  if [ -z "${OV_BENCH_IN_X:-}" ]; then
    OV_BENCH_IN_X=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
  fi
  export NO_AT_BRIDGE=1
}

# screen_bench_folders [build dir] [output folder]: for the benches that keep screenshots. Sets
# `build` and `out` as absolute paths (the output folder made; ui/test-results/window unless
# named) and `launcher` (OV_BENCH_LAUNCHER, else the build's), under the bench's own X server.
screen_bench_folders() {
  build=${1:-build}
  out=${2:-ui/test-results/window}
  build=$(cd "$build" && pwd)
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
  in_own_x "$build" "$out"
  launcher=${OV_BENCH_LAUNCHER:-$build/OmbrevaleLauncher.exe}
}

# fresh_home DIR: makes DIR a home for one program and sets home_env to the variables that point
# it there (its home, its XDG folders, its data folder DIR/root), for `env "${home_env[@]}"`:
# run through env, a program started in the background keeps $! as its own pid.
fresh_home() {
  local dir=$1
  mkdir -p "$dir/local" "$dir/root"
  home_env=(HOME="$dir" XDG_CACHE_HOME="$dir/cache" XDG_DATA_HOME="$dir/data"
    XDG_CONFIG_HOME="$dir/config" LOCALAPPDATA="$dir/local" OMBREVALE_DATA_DIR="$dir/root")
}
