#!/usr/bin/env bash
# check_exports.sh CC CXX INCLUDE_DIR LIBRARY...
#
# The public API, as the libraries deliver it: INCLUDE_DIR holds the public
# headers (<folder>/<name>.h, as built or installed) and nothing else.
#  1. Each header compiles on its own as C99 with INCLUDE_DIR alone on the
#     include path, warnings as errors: no public header leans on an internal
#     one or on an include it does not make.
#  2. All of them compile together, as C99 and as C++20: a program may
#     include any of them side by side.
#  3. The shared LIBRARY files export exactly the functions those headers
#     declare: nothing internal escapes, nothing declared is missing.
# CC must be gcc (its -aux-info lists the declarations with their files).
# A Windows DLL's export table is read with $OBJDUMP (objdump -p), any other
# shared library's dynamic symbols with nm -D.
set -euo pipefail
cc=$1 cxx=$2 include=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

headers=()
for h in "$include"/*/*.h; do headers+=("${h#"$include"/}"); done
[ ${#headers[@]} -gt 0 ] || { echo "no headers under $include"; exit 1; }

for h in "${headers[@]}"; do
  printf '#include "%s"\n' "$h" >"$work/one.c"
  if ! "$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I "$include" \
       "$work/one.c" >"$work/one.log" 2>&1; then
    echo "$h does not compile on its own with the public headers alone:"
    cat "$work/one.log"
    status=1
  fi
done

printf '#include "%s"\n' "${headers[@]}" >"$work/all.c"
for compile in "$cc -std=c99 -x c" "$cxx -std=c++20 -x c++"; do
  # shellcheck disable=SC2086
  if ! $compile -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I "$include" "$work/all.c" \
       >"$work/all.log" 2>&1; then
    echo "the public headers do not compile together ($compile):"
    cat "$work/all.log"
    status=1
  fi
done

# The declarations, header by header, as the compiler reads them:
# /* INCLUDE/image/pixmap.h:56:NC */ extern Pixmap *pixmap_create (int, int, int);
: >"$work/aux.txt"
for h in "${headers[@]}"; do
  printf '#include "%s"\n' "$h" >"$work/one.c"
  "$cc" -std=c99 -fsyntax-only -aux-info "$work/one.txt" -I "$include" "$work/one.c" 2>/dev/null || continue
  cat "$work/one.txt" >>"$work/aux.txt"
done
grep -F "/* $include/" "$work/aux.txt" | grep ' extern ' |
  sed -E 's/^\/\*[^*]*\*\/ extern ([^(]*[ *])?([A-Za-z_][A-Za-z0-9_]*) \(.*/\2/' |
  sort -u >"$work/declared"
for library in "$@"; do
  case "$library" in
    *.dll)
      # [Ordinal/Name Pointer] Table
      # 	[   0] gif_read_file
      "${OBJDUMP:-objdump}" -p "$library" |
        sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' ;;
    *) nm -D --defined-only "$library" | awk 'NF >= 2 && $NF !~ /:$/ {print $NF}' ;;
  esac
done | sort -u >"$work/exported"

if ! cmp -s "$work/declared" "$work/exported"; then
  echo "exported but declared in no public header:"
  comm -13 "$work/declared" "$work/exported" | sed 's/^/  /'
  echo "declared in a public header but not exported:"
  comm -23 "$work/declared" "$work/exported" | sed 's/^/  /'
  status=1
fi
[ $status -eq 0 ] && echo "$(wc -l <"$work/exported") functions exported, each declared in a public header"
exit $status
