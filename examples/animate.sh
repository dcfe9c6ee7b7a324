#!/usr/bin/env bash
# Makes the example images into one animation, a frame each, half a second
# apart, looping forever, and prints where it is.
#
#   bash animate.sh path/to/util_animate output.gif     (run from examples/)
set -euo pipefail
tool=${1:?usage: animate.sh path/to/util_animate output.gif}
out=${2:?usage: animate.sh path/to/util_animate output.gif}

"$tool" "$out" 50 sun.bmp arrow.bmp house.bmp tree.bmp checker.bmp rainbow.bmp

echo "animation written to $(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
