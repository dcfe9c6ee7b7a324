#!/usr/bin/env bash
# Instruction counts of one decode from memory (pixmap_read_gif_memory), one
# decode of the same file marked interlaced (decode-il: the same codes, the
# rows taken as the four passes) and one encode (pixmap_write_gif_memory) of
# each of the three
# pictures of the side-by-side program (photo 2048 x 2048, 256 colours;
# sprite 1024 x 1024, flat, 16 colours; noise 1024 x 1024), per LZW code and
# per pixel. Counts do not depend on the machine's load, unlike times.
#
#   [KINDS="photo sprite noise"] [OPS="decode decode-il encode"] [KEEP=DIR] \
#     bash bench/cachegrind.sh [DRIVER]
#
# DRIVER is bench_lzw_once (default: build/bench/bench/peers/bench_lzw_once,
# the Release "bench" preset's). Needs valgrind. KINDS and OPS pick the rows.
# KEEP=DIR keeps, per row, the two runs' files and their difference
# (DIR/KIND-OP.out, from cg_diff): `cg_annotate DIR/photo-decode.out` shows
# the call's own instructions by function. cg_diff keeps no source lines;
# for those annotate the --bare run on the coder's source, which the setup
# never runs for that row (a decode row's setup encodes, an encode row's
# only draws): `cg_annotate DIR/photo-decode.bare.out gif/lzw_decode.cpp`
# (the bench preset builds with debug information).
#
# Method. cachegrind counts a whole process, so each count is a difference
# of two runs of the driver that build the same picture the same way: one
# that makes the call (--bare) less one that does not (--skip); the driver
# is deterministic and binds its symbols at start, so the rest cancels out
# exactly. memset, memcpy and memmove are counted as bytes, not
# instructions: every function whose name holds memset, memcpy, mempcpy or
# memmove (the C library's variants and the driver's counting wrappers) is
# left out of the instruction counts, and the bytes the call passed to the
# three functions are reported beside them (the driver counts them through
# --wrap at link time; copies the compiler inlines are ordinary
# instructions). "codes" are all the codes of the stream, clear and end
# codes included; the per-code and per-pixel figures leave the mem*
# functions out.
set -euo pipefail

driver=${1:-build/bench/bench/peers/bench_lzw_once}
if [ ! -x "$driver" ]; then
  echo "no driver at $driver: build it first (cmake --workflow --preset bench)" >&2
  exit 2
fi
command -v valgrind >/dev/null || { echo "valgrind is not installed (Debian package valgrind)" >&2; exit 2; }

kinds=${KINDS:-photo sprite noise}
ops=${OPS:-decode decode-il encode}
keep=${KEEP:-}
[ -z "$keep" ] || mkdir -p "$keep"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# "total mem" instructions of one cachegrind run of the driver; its file
# stays in $scratch/cg$3.out (--bare or --skip).
count() {
  local out="$scratch/cg$3.out"
  valgrind --tool=cachegrind --cache-sim=no --branch-sim=no \
    --cachegrind-out-file="$out" "$driver" "$@" >/dev/null 2>"$scratch/valgrind.log" ||
    { cat "$scratch/valgrind.log" >&2; exit 1; }
  awk '/^fn=/ { fn = substr($0, 4); next }
       /^[0-9]/ { total += $2; if (fn ~ /mem(set|p?cpy|move)/) mem += $2 }
       END { printf "%d %d\n", total, mem }' "$out"
}

# The value of key=... in the driver's line.
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

printf '%-7s %-9s %8s %8s %7s %12s %12s %8s %8s %10s %10s %10s\n' \
  kind op pixels codes px/code instr mem_instr instr/code instr/px \
  memset_B memcpy_B memmove_B
for kind in $kinds; do
  for op in $ops; do
    info=$("$driver" "$kind" "$op")
    read -r bare_total bare_mem < <(count "$kind" "$op" --bare)
    read -r skip_total skip_mem < <(count "$kind" "$op" --skip)
    if [ -n "$keep" ]; then
      cp "$scratch/cg--bare.out" "$keep/$kind-$op.bare.out"
      cp "$scratch/cg--skip.out" "$keep/$kind-$op.skip.out"
      cg_diff "$scratch/cg--skip.out" "$scratch/cg--bare.out" >"$keep/$kind-$op.out"
    fi
    total=$((bare_total - skip_total))
    mem=$((bare_mem - skip_mem))
    own=$((total - mem))
    pixels=$(field "$info" pixels)
    codes=$(field "$info" codes)
    awk -v k="$kind" -v o="$op" -v p="$pixels" -v c="$codes" -v own="$own" -v mem="$mem" \
        -v ms="$(field "$info" memset_bytes)" -v mc="$(field "$info" memcpy_bytes)" \
        -v mm="$(field "$info" memmove_bytes)" 'BEGIN {
      printf "%-7s %-9s %8d %8d %7.2f %12d %12d %8.1f %8.2f %10d %10d %10d\n",
             k, o, p, c, p / c, own, mem, own / c, own / p, ms, mc, mm }'
  done
done
