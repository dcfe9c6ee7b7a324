#!/usr/bin/env bash
# Times util_combine end to end on two sheets and reports wall time and peak
# memory against the goals:
#   500 images of 128 x 128 (a sheet of about 65,500 x 147)   < 0.3 s
#   20 photo-like images of 1024 x 1024                        < 0.5 s
#   peak memory < 3 x (sheet pixels + input pixels)
#
#   bash bench/tool/run.sh path/to/util_combine path/to/make_bench_inputs
# Use a Release (or RelWithDebInfo) build.
set -euo pipefail
tool=${1:?usage: run.sh util_combine make_bench_inputs}
make=${2:?usage: run.sh util_combine make_bench_inputs}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # name count size goal_seconds
  local name=$1 count=$2 size=$3 goal=$4
  mkdir -p "$work/$name"
  "$make" "$work/$name" "$count" "$size" "$size"
  local args=("$work/$name.gif")
  for f in "$work/$name"/in*.bmp; do args+=("$f" "$(basename "$f" .bmp)"); done
  "$tool" "${args[@]}"  # warm the file cache
  local best=999 rss=0
  for _ in 1 2 3; do
    /usr/bin/time -f '%e %M' -o "$work/time" "$tool" "${args[@]}"
    read -r secs kb <"$work/time"
    best=$(awk -v a="$best" -v b="$secs" 'BEGIN { print (b < a) ? b : a }')
    rss=$kb
  done
  # Sheet size from the GIF's logical screen (bytes 6-9, little-endian).
  local w h
  w=$(od -An -tu2 -j6 -N2 "$work/$name.gif" | tr -d ' ')
  h=$(od -An -tu2 -j8 -N2 "$work/$name.gif" | tr -d ' ')
  local sheet=$((w * h)) inputs=$((count * size * size))
  local limit_kb=$(((3 * (sheet + inputs)) / 1024))
  printf '%-12s %3d x %4d^2  sheet %5d x %4d  wall %5.2f s (goal < %s s)  peak %6d KiB (goal < %d KiB)  gif %d bytes\n' \
    "$name" "$count" "$size" "$w" "$h" "$best" "$goal" "$rss" "$limit_kb" "$(stat -c %s "$work/$name.gif")"
}

run small-500 500 128 0.3
run photo-20 20 1024 0.5
