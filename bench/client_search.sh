#!/bin/sh
# The client search's cost before and after a change of the process table, in one run: builds
# bench/client_search.cpp against src/platform/process_table.* of REVISION and of the working
# tree, and runs the two in turn for short and long command lines.
#   bench/client_search.sh REVISION [processes] [looks] ["argument sizes in bytes"]
set -eu
rev=$1
count=${2:-2000}
looks=${3:-40}
sizes=${4:-0 64000}
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/before/platform"
git show "$rev:src/platform/process_table.h" >"$work/before/platform/process_table.h"
git show "$rev:src/platform/process_table.cpp" >"$work/before/platform/process_table.cpp"
build() {
  # $1: output, $2: folder searched first for platform/process_table.h, $3: its source
  c++ -std=c++20 -O2 -I"$2" -Isrc bench/client_search.cpp "$3" src/core/ascii.cpp src/core/utf8.cpp \
    -o "$1"
}
build "$work/before/bench_client_search" "$work/before" "$work/before/platform/process_table.cpp"
mkdir -p "$work/after"
build "$work/after/bench_client_search" src src/platform/process_table.cpp
for bytes in $sizes; do
  for side in before after; do
    printf '%-6s ' "$side"
    "$work/$side/bench_client_search" "$count" "$bytes" "$looks"
  done
done
