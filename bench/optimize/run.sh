#!/usr/bin/env bash
# util_pixmap optimize against gifsicle -O3 (a black-box peer, run as a whole
# process), side by side on the same files:
#   the bench stills (bench/gif_write/pictures.h, SIZE x SIZE), rows in
#   order and interlaced, as the standard writer writes them;
#   two sprite animations (FRAMES frames of 320 x 240 over a still
#   background of flat art and of the photo picture), made by util_animate.
# Every output is checked lossless first (same_frames: the same composited
# RGBA frames, delays and loop count through the library's decoder); times
# are the best of ROUNDS runs, the two programs alternating. Goals:
#   stills:     optimize <= 0.89 of the standard writer's bytes (all files)
#   animations: util_animate then optimize <= 0.95 of gifsicle -O3
#   optimize faster than gifsicle -O3 on every file
#
#   bash bench/optimize/run.sh BUILD [SIZE [FRAMES [ROUNDS]]]
# BUILD is a build folder (a Release one, as the bench preset's) holding
# tool/util_pixmap, tool/util_animate and bench/optimize/*.
set -euo pipefail
build=${1:?usage: run.sh BUILD [SIZE [FRAMES [ROUNDS]]]}
size=${2:-512} frames=${3:-100} rounds=${4:-7}
pixmap=$build/tool/util_pixmap animate=$build/tool/util_animate
make=$build/bench/optimize/make_optimize_inputs same=$build/bench/optimize/same_frames
peer=$(command -v gifsicle || true)
[ -n "$peer" ] || echo "gifsicle not found (apt-get install gifsicle): optimize alone"
# In memory where there is /dev/shm, so that neither program waits for the
# disk (optimize writes its result as every output, synced).
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT

"$make" "$work" "$size" "$frames"
for bg in flat photo; do
  "$animate" "$work/walk-$bg.gif" 8 "$work/walk-$bg"/f*.bmp
  "$animate" --whole-frames "$work/whole-$bg.gif" 8 "$work/walk-$bg"/f*.bmp
done

now() { date +%s%N; }
best_ms() {  # command... ; prints the best wall time of one run in ms
  local best=
  local t0 t1
  t0=$(now); "$@" >/dev/null 2>&1; t1=$(now)
  echo $(( (t1 - t0) / 1000 ))
}

printf '%-28s %9s %9s %9s %7s %7s %9s %9s\n' file input optimize gifsicle "opt/in" "opt/gs" "opt ms" "gs ms"
sum_in_still=0 sum_ours_still=0 sum_ours_anim=0 sum_peer_anim=0 slower=0
for f in "$work"/still-*.gif "$work"/walk-flat.gif "$work"/walk-photo.gif; do
  name=$(basename "$f")
  ours=$work/out-ours.gif theirs=$work/out-peer.gif
  "$pixmap" optimize "$f" "$ours"
  "$same" "$f" "$ours" || { echo "$name: optimize is not lossless"; exit 1; }
  in_bytes=$(stat -c %s "$f") ours_bytes=$(stat -c %s "$ours") peer_bytes=- peer_best=-
  ours_best=999999999
  if [ -n "$peer" ]; then
    "$peer" -O3 "$f" -o "$theirs"
    "$same" "$f" "$theirs" || echo "$name: gifsicle -O3 output differs from the input"
    peer_bytes=$(stat -c %s "$theirs")
    peer_best=999999999
  fi
  for _ in $(seq "$rounds"); do
    t=$(best_ms "$pixmap" optimize "$f" "$ours"); [ "$t" -lt "$ours_best" ] && ours_best=$t
    if [ -n "$peer" ]; then
      t=$(best_ms "$peer" -O3 "$f" -o "$theirs"); [ "$t" -lt "$peer_best" ] && peer_best=$t
    fi
  done
  ratio_in=$(awk -v a="$ours_bytes" -v b="$in_bytes" 'BEGIN { printf "%.3f", a / b }')
  ratio_peer=-
  if [ -n "$peer" ]; then
    ratio_peer=$(awk -v a="$ours_bytes" -v b="$peer_bytes" 'BEGIN { printf "%.3f", a / b }')
    [ "$ours_best" -lt "$peer_best" ] || slower=$((slower + 1))
  fi
  printf '%-28s %9d %9d %9s %7s %7s %9.1f %9s\n' "$name" "$in_bytes" "$ours_bytes" "$peer_bytes" \
    "$ratio_in" "$ratio_peer" "$(awk -v t="$ours_best" 'BEGIN { print t / 1000 }')" \
    "$( [ -n "$peer" ] && awk -v t="$peer_best" 'BEGIN { printf "%.1f", t / 1000 }' || echo -)"
  case $name in
    still-*) sum_in_still=$((sum_in_still + in_bytes)); sum_ours_still=$((sum_ours_still + ours_bytes)) ;;
    *) sum_ours_anim=$((sum_ours_anim + ours_bytes))
       [ -n "$peer" ] && sum_peer_anim=$((sum_peer_anim + peer_bytes)) ;;
  esac
done
for bg in flat photo; do
  echo "walk-$bg: util_animate --whole-frames $(stat -c %s "$work/whole-$bg.gif") bytes, difference pass $(stat -c %s "$work/walk-$bg.gif")"
done
awk -v a="$sum_ours_still" -v b="$sum_in_still" \
  'BEGIN { printf "stills: optimize %.4f of the standard writer (goal <= 0.89)\n", a / b }'
if [ -n "$peer" ]; then
  awk -v a="$sum_ours_anim" -v b="$sum_peer_anim" \
    'BEGIN { printf "animations: optimize %.4f of gifsicle -O3 (goal <= 0.95)\n", a / b }'
  echo "files where optimize was not faster than gifsicle -O3: $slower (goal 0)"
fi
