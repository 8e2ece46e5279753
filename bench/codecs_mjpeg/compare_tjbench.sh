#!/usr/bin/env bash
# Our decoder beside tjbench ("Decomp to YUV") on 1080p 4:2:0 q90 pictures made by
# cjpeg: baseline, progressive, arithmetic and progressive arithmetic.
#   compare_tjbench.sh <build dir> [seconds]
set -euo pipefail
build=${1:?build dir}
secs=${2:-5}
bench=$(find "$build" -name bench_mjpeg -type f | head -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A 1080p picture with gradients and noise (ImageMagick).
convert -size 1920x1080 gradient:red-blue \( -size 1920x1080 xc: +noise Random -colorspace gray \) \
        -compose blend -define compose:args=25 -composite "$work/in.ppm"
declare -A opts=([baseline]="" [progressive]="-progressive" [arithmetic]="-arithmetic"
                 [progressive_arithmetic]="-progressive -arithmetic")
for k in baseline progressive arithmetic progressive_arithmetic; do
  cjpeg -quality 90 ${opts[$k]} -outfile "$work/$k.jpg" "$work/in.ppm"
  ours=$("$bench" -t "$secs" "$work/$k.jpg" 2>&1 >/dev/null | awk '{print $(NF-1)}')
  theirs=$(tjbench "$work/$k.jpg" -yuv -benchtime "$secs" -warmup 1 2>/dev/null |
           awk '/Decomp to YUV/{f=1} f && /Throughput/{print $2; exit}')
  printf '%-24s ours %8.2f Mpixel/s   tjbench %8.2f Mpixel/s   ratio %.2f\n' "$k" "$ours" "$theirs" \
         "$(echo "$ours / $theirs" | bc -l)"
done
