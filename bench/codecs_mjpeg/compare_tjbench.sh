#!/usr/bin/env bash
# Our decoder beside tjbench ("Decomp to YUV") on 1080p 4:2:0 q90 pictures made by
# cjpeg: baseline, progressive, arithmetic and progressive arithmetic. The two programs
# run in turn, round by round, so that both see the same machine; every round's
# figures are printed, then the medians and the median ratio per kind. bench_mjpeg
# checks that every pass decodes and gives the planes of the first pass.
#   compare_tjbench.sh <build dir> [seconds per run, default 5] [rounds, default 5]
set -euo pipefail
build=${1:?build dir}
secs=${2:-5}
rounds=${3:-5}
bench=$(find "$build" -name bench_mjpeg -type f | head -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A 1080p picture with gradients and noise (ImageMagick).
convert -size 1920x1080 gradient:red-blue \( -size 1920x1080 xc: +noise Random -colorspace gray \) \
        -compose blend -define compose:args=25 -composite "$work/in.ppm"
declare -A opts=([baseline]="" [progressive]="-progressive" [arithmetic]="-arithmetic"
                 [progressive_arithmetic]="-progressive -arithmetic")
kinds="baseline progressive arithmetic progressive_arithmetic"
for k in $kinds; do
  cjpeg -quality 90 ${opts[$k]} -outfile "$work/$k.jpg" "$work/in.ppm"
done
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }'; }
: > "$work/figures"
for round in $(seq 1 "$rounds"); do
  for k in $kinds; do
    ours=$("$bench" -t "$secs" "$work/$k.jpg" 2>&1 >/dev/null | awk '{print $(NF-1)}')
    theirs=$(tjbench "$work/$k.jpg" -yuv -benchtime "$secs" -warmup 1 2>/dev/null |
             awk '/Decomp to YUV/{f=1} f && /Throughput/{print $2; exit}')
    printf 'round %d %-24s ours %8.2f Mpixel/s   tjbench %8.2f Mpixel/s\n' "$round" "$k" "$ours" "$theirs"
    echo "$k $ours $theirs" >> "$work/figures"
  done
done
echo "medians over $rounds rounds:"
for k in $kinds; do
  o=$(awk -v k="$k" '$1 == k { print $2 }' "$work/figures" | median)
  t=$(awk -v k="$k" '$1 == k { print $3 }' "$work/figures" | median)
  r=$(awk -v k="$k" '$1 == k { print $2 / $3 }' "$work/figures" | median)
  printf '  %-24s ours %8.2f Mpixel/s   tjbench %8.2f Mpixel/s   ratio %s\n' "$k" "$o" "$t" "$r"
done
