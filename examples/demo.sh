#!/usr/bin/env bash
# Composes the example images into one sheet, two of them mirrored (their
# labels end in 'm', which is not drawn), and prints where the sheet is.
#
#   bash demo.sh path/to/util_combine output.gif     (run from examples/)
set -euo pipefail
tool=${1:?usage: demo.sh path/to/util_combine output.gif}
out=${2:?usage: demo.sh path/to/util_combine output.gif}

"$tool" "$out" \
  sun.bmp "Sun" \
  arrow.bmp "Arrow" \
  arrow.bmp "Back!m" \
  house.bmp "House" \
  house.bmp "Esuohm" \
  checker.bmp "4x4" \
  tree.bmp "Tree" \
  rainbow.bmp "Rainbow 0-9"

echo "sheet written to $(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
