#!/usr/bin/env bash
# Peak memory of util_animate against the number of frames: the same kind
# of 256 x 256 photo-like frames, 10 of them and 500, through the difference
# pass and whole; then true-colour frames of the same kind (P6), 10 and 100,
# quantised with one palette (undithered and diffused) and one each. Memory
# is flat in the frame count when the two peaks of a row match (within the
# noise of the allocator, a few hundred KB).
#
#   bash bench/tool/animate_memory.sh path/to/util_animate path/to/make_bench_inputs
set -euo pipefail
tool=${1:?usage: animate_memory.sh util_animate make_bench_inputs}
make=${2:?usage: animate_memory.sh util_animate make_bench_inputs}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$make" "$work" 500 256 256
all=("$work"/in*.bmp)
peak() {  # options... -- count
  local count=${*: -1}
  local options=("${@:1:$#-1}")
  /usr/bin/time -f '%M' -o "$work/time" "$tool" "${options[@]}" "$work/out.gif" 5 "${all[@]:0:$count}"
  echo "$(cat "$work/time") KB, $(stat -c %s "$work/out.gif") bytes"
}
printf '%-16s %-28s %-28s\n' mode "10 frames" "500 frames"
printf '%-16s %-28s %-28s\n' difference "$(peak 10)" "$(peak 500)"
printf '%-16s %-28s %-28s\n' whole "$(peak --whole-frames 10)" "$(peak --whole-frames 500)"

rm -f "$work"/in*.bmp
"$make" "$work" 100 256 256 ppm
all=("$work"/in*.ppm)
printf '\n%-24s %-28s %-28s\n' "true colour" "10 frames" "100 frames"
printf '%-24s %-28s %-28s\n' "one palette" "$(peak 10)" "$(peak 100)"
printf '%-24s %-28s %-28s\n' "one palette, diffused" "$(peak --dither diffuse 10)" \
  "$(peak --dither diffuse 100)"
printf '%-24s %-28s %-28s\n' "a palette each" "$(peak --palette-per-frame 10)" \
  "$(peak --palette-per-frame 100)"
