#!/usr/bin/env bash
# Hostile inputs of a few bytes that declare huge pictures, through every
# tool entry they reach: for each, the input's size, the exit status, peak
# memory, wall time and what was written (bytes as the files say, and as
# the disk holds them, holes left out). Every run is bounded by the decode
# budget or by the BMP loader's pixel limit; none may take memory or output
# far beyond its input.
#
#   bash bench/tool/hostile.sh BUILD/tool
#
# BUILD/tool holds util_combine, util_animate and util_pixmap (a Release or
# RelWithDebInfo build). Each run is also stopped after 60 s.
set -euo pipefail
bin=${1:?usage: hostile.sh BUILD/tool}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

le16() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }

# A GIF89a screen of W x H with a 2-entry global table.
screen() { printf 'GIF89a'; le16 "$1"; le16 "$2"; printf '\200\000\000\000\000\000\377\377\377'; }
# An image of W x H at 0,0 whose data is only its code size and terminator.
empty_image() { printf ','; le32 0; le16 "$1"; le16 "$2"; printf '\000\002\000'; }

{ screen 16384 16384; for _ in 1 2 3 4 5 6 7 8; do empty_image 1 1; done; printf ';'; } >"$work/frames-8.gif"
# About 1 MB: 83,331 frames of 1 x 1 on the same screen.
empty_image 1 1 >"$work/one"
for _ in $(seq 17); do cat "$work/one" "$work/one" >"$work/two" && mv "$work/two" "$work/one"; done
{ screen 16384 16384; head -c $((83331 * 12)) "$work/one"; printf ';'; } >"$work/frames-1mb.gif"
rm "$work/one"
# One 65535 x 32767 picture with a few bytes of data (35 bytes in all).
{ screen 65535 32767; printf ','; le32 0; le16 65535; le16 32767; printf '\000\002\002\114\001\000;'; } \
  >"$work/picture.gif"
# BI_RLE8, 65535 x 32767 (and 16384 x 32767), nothing but an end of bitmap:
# 1,080 bytes.
rle() {
  printf 'BM'; le32 1080; le32 0; le32 1078
  le32 40; le32 "$1"; le32 "$2"; le16 1; le16 8; le32 1; le32 2; le32 2835; le32 2835; le32 256; le32 0
  head -c 1024 /dev/zero; printf '\000\001'
}
rle 65535 32767 >"$work/rle-huge.bmp"
rle 16384 32767 >"$work/rle-tall.bmp"

printf '%-34s %9s %6s %10s %8s %14s %12s\n' case input status 'peak KiB' wall written 'on disk'
run() {  # name input output... -- command...
  local name=$1 input=$2
  shift 2
  mkdir -p "$work/out"
  local status=0
  /usr/bin/time -f '%M %e' -o "$work/time" timeout 60 "$@" >"$work/stdout" 2>/dev/null || status=$?
  local kb secs
  read -r kb secs < <(tail -n 1 "$work/time")
  local written ondisk
  written=$({ stat -c %s "$work/stdout"; find "$work/out" -type f -printf '%s\n'; } |
    awk '{s += $1} END {printf "%.0f", s}')
  ondisk=$(du -sk "$work/out" "$work/stdout" 2>/dev/null | awk '{s += $1} END {printf "%.0f", s * 1024}')
  printf '%-34s %9d %6d %10d %8s %14s %12s\n' "$name" "$(stat -c %s "$input")" "$status" "$kb" "$secs" \
    "$written" "$ondisk"
  rm -rf "$work/out" "$work/stdout"
}

run 'util_pixmap frames, 8 empty frames' "$work/frames-8.gif" "$bin/util_pixmap" frames "$work/frames-8.gif" "$work/out/f"
run 'util_pixmap frames, 1 MB of them' "$work/frames-1mb.gif" "$bin/util_pixmap" frames "$work/frames-1mb.gif" "$work/out/f"
run 'util_pixmap dump, 65535 x 32767' "$work/picture.gif" "$bin/util_pixmap" dump "$work/picture.gif"
run 'util_pixmap copy, 65535 x 32767' "$work/picture.gif" "$bin/util_pixmap" copy "$work/picture.gif" "$work/out/c.gif"
run 'util_combine, RLE8 65535 x 32767' "$work/rle-huge.bmp" "$bin/util_combine" "$work/out/s.gif" "$work/rle-huge.bmp" x
run 'util_combine, RLE8 16384 x 32767' "$work/rle-tall.bmp" "$bin/util_combine" "$work/out/s.gif" "$work/rle-tall.bmp" x
run 'util_animate, RLE8 65535 x 32767' "$work/rle-huge.bmp" "$bin/util_animate" "$work/out/a.gif" 10 "$work/rle-huge.bmp"
