#!/usr/bin/env bash
# Renders the launcher's icons from icon.svg beside this script: icon.png (512 pixels square,
# the window's icon) and icon.ico (16, 24, 32, 48, 64 and 256 pixels, for the Windows build).
# Run it again after changing icon.svg and commit the results. Needs rsvg-convert and
# ImageMagick (scripts/setup installs both).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

render() {  # render <size> <out>: 32-bit RGBA, no time stamps, so the bytes depend on the art only
  rsvg-convert -w "$1" -h "$1" -o "$tmp/raw.png" icon.svg
  convert "$tmp/raw.png" -strip -define png:exclude-chunks=date,time "PNG32:$2"
}

render 512 icon.png
parts=()
for size in 16 24 32 48 64 256; do
  render "$size" "$tmp/$size.png"
  parts+=("$tmp/$size.png")
done
convert "${parts[@]}" icon.ico
