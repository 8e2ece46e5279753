#!/usr/bin/env bash
# The playback library's picture code beside its peers on one 1080p testsrc2 frame, on
# one thread each, the two programs taking turns round by round:
#   bgra      ffmpeg -threads 1 -filter_threads 1 -f rawvideo ... -i frame.yuv
#             -vf loop=loop=N-1:size=1:start=0 -pix_fmt bgra -f null -
#   scale720  the same with scale=1280:720:flags=bilinear after the loop
#   rotate    the same with transpose=clock after the loop
#   jpeg70/90/100  tjbench in.ppm Q -subsamp 420 -yuv: its "Comp from YUV" throughput, with
#             its vector code held to SSE2 (JSIMD_FORCESSE2), the instruction set of ours
# Both sides convert a frame held in memory: ffmpeg reads the file once and its loop filter
# hands the same frame on N times (by reference, no copy), as bench_image converts one frame
# N times. ffmpeg's figure is the CPU time (-benchmark utime + stime) of N frames less that of
# one frame, over N - 1: start-up and the file read drop out, the per-frame work stays.
# bench_image checks its result first (ffmpeg's output of the same frame, libjpeg decoding
# its JPEG, the per-sample formulas); then every round prints both figures: CPU ms per frame
# and Mpixel/s.
# BMP, colour adjustment and text overlay have no peer: ms per frame alone.
#   compare.sh <build dir> [frames, default 100] [rounds, default 5]
set -euo pipefail
build=${1:?build dir}
frames=${2:-100}
rounds=${3:-5}
[ "$frames" -ge 2 ] || { echo "frames: 2 or more"; exit 1; }
bench=$(find "$build" -name bench_image -type f | head -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
raw="-f rawvideo -pix_fmt yuv420p -s 1920x1080"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=1 -frames:v 1 -pix_fmt yuv420p \
       -f rawvideo "$work/frame.yuv"
ref() { # ref NAME FILTER PIXFMT: ffmpeg's output of the frame as a reference file
  ffmpeg -nostdin -v error $raw -i "$work/frame.yuv" ${2:+-vf "$2"} -pix_fmt "$3" -f rawvideo "$work/$1.ref"
}
ref bgra "" bgra
ref scale720 "scale=1280:720:flags=bilinear" yuv420p
ref rotate "transpose=clock" yuv420p
ref bmp "" rgb24
ffmpeg -nostdin -v error $raw -i "$work/frame.yuv" -pix_fmt rgb24 "$work/in.ppm"
for op in bgra scale720 rotate jpeg70 jpeg90 jpeg100 bmp colour osd; do
  r="$work/$op.ref"
  "$bench" "$op" 1 "$work/frame.yuv" $([ -f "$r" ] && echo "$r") 2>&1 | grep -v "frames," || {
    echo "bench_image $op: wrong result"; exit 1; }
done
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }'; }
ours() { "$bench" "$1" "$frames" "$work/frame.yuv" 2>&1 | sed -n 's/.*frames, \([0-9.]*\) CPU ms per frame.*/\1/p'; }
ffcpu() { # ffcpu FRAMES FILTER PIXFMT: CPU seconds of ffmpeg converting the frame FRAMES times
  ffmpeg -nostdin -threads 1 -filter_threads 1 -benchmark $raw -i "$work/frame.yuv" \
         -vf "loop=loop=$(($1 - 1)):size=1:start=0${2:+,$2}" -pix_fmt "$3" -f null - 2>&1 |
    sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{ print $1 + $2 }'
}
ffms() { # ffms FILTER PIXFMT: CPU ms per frame of ffmpeg, one frame's run taken off
  many=$(ffcpu "$frames" "$1" "$2")
  one=$(ffcpu 1 "$1" "$2")
  awk -v a="$many" -v b="$one" -v n="$frames" 'BEGIN { print (a - b) * 1000 / (n - 1) }'
}
tjms() { # tjms QUALITY: ms per frame from tjbench's "Comp from YUV" throughput
  JSIMD_FORCESSE2=1 tjbench "$work/in.ppm" "$1" -subsamp 420 -yuv -benchtime 2 -warmup 1 2>/dev/null |
    awk '/Comp from YUV/{f=1} f && /Throughput/{ print 1920 * 1080 / ($2 * 1000); exit }'
}
: > "$work/figures"
for round in $(seq 1 "$rounds"); do
  for op in bgra scale720 rotate jpeg70 jpeg90 jpeg100; do
    o=$(ours "$op")
    case $op in
      bgra) t=$(ffms "" bgra) ;;
      scale720) t=$(ffms "scale=1280:720:flags=bilinear" yuv420p) ;;
      rotate) t=$(ffms "transpose=clock" yuv420p) ;;
      jpeg70) t=$(tjms 70) ;;
      jpeg90) t=$(tjms 90) ;;
      jpeg100) t=$(tjms 100) ;;
    esac
    printf 'round %d %-9s ours %8.3f ms/frame   peer %8.3f ms/frame\n' "$round" "$op" "$o" "$t"
    echo "$op $o $t" >> "$work/figures"
  done
  for op in bmp colour osd; do
    o=$(ours "$op")
    printf 'round %d %-9s ours %8.3f ms/frame\n' "$round" "$op" "$o"
    echo "$op $o 0" >> "$work/figures"
  done
done
echo "medians over $rounds rounds (peer/ours above 1: ours faster):"
for op in bgra scale720 rotate jpeg70 jpeg90 jpeg100 bmp colour osd; do
  o=$(awk -v k="$op" '$1 == k { print $2 }' "$work/figures" | median)
  t=$(awk -v k="$op" '$1 == k { print $3 }' "$work/figures" | median)
  if [ "$t" = "0.000" ]; then
    printf '  %-9s ours %8.3f ms/frame\n' "$op" "$o"
  else
    r=$(awk -v k="$op" '$1 == k { print $3 / $2 }' "$work/figures" | median)
    printf '  %-9s ours %8.3f ms/frame   peer %8.3f ms/frame   peer/ours %s\n' "$op" "$o" "$t" "$r"
  fi
done
