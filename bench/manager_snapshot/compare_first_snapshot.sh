#!/bin/sh
# Time to the first snapshot BMP of a 1080p recording: the thumbnail loader's way on a
# KLAV file (bench_first_snapshot, one decode thread) against
# `ffmpeg -threads 1 -filter_threads 1 -i same.264 -frames:v 1 snap.bmp` on the H.264 stream
# inside it, also on one thread, runs interleaved, medians and the ratio (ours / ffmpeg).
# Each side's output is checked: 1920x1080 BMPs, ours in grey within 25 dB PSNR of ffmpeg's.
# Usage: compare_first_snapshot.sh <build folder> [runs, default 11]
set -e
BUILD=${1:?build folder}
RUNS=${2:-11}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 4 -c:v libx264 -preset veryfast \
  -b:v 8M -g 50 -bf 0 -pix_fmt yuv420p -bsf:v h264_metadata=aud=insert "$WORK/same.264"
"$BUILD/bin/VQR/vqr-klav-wrap" "$WORK/same.264" "$WORK/same.kav" --start 20240102120000 --fps 25 \
  --width 1920 --height 1080 >/dev/null
now() { date +%s.%N; }
: > "$WORK/times"
i=0
while [ "$i" -lt "$RUNS" ]; do
  rm -f "$WORK/ours.bmp" "$WORK/snap.bmp"
  A=$(now); "$BUILD/bin/bench_first_snapshot" "$WORK/same.kav" "$WORK/ours.bmp"; B=$(now)
  ffmpeg -v error -y -threads 1 -filter_threads 1 -i "$WORK/same.264" -frames:v 1 "$WORK/snap.bmp"; C=$(now)
  echo "$A $B $C" >> "$WORK/times"
  i=$((i + 1))
done
for f in ours snap; do
  SIZE=$(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 "$WORK/$f.bmp")
  [ "$SIZE" = "bmp,1920,1080" ] || { echo "bad $f.bmp: $SIZE" >&2; exit 1; }
done
# The snapshot keeps its own colour coefficients: the pictures are compared in grey.
convert "$WORK/ours.bmp" -colorspace Gray "$WORK/ours_grey.png"
convert "$WORK/snap.bmp" -colorspace Gray "$WORK/snap_grey.png"
PSNR=$(compare -metric PSNR "$WORK/ours_grey.png" "$WORK/snap_grey.png" null: 2>&1 | awk '{ print $1 }')
awk -v p="$PSNR" 'BEGIN { if (p != "inf" && p + 0 < 25) { print "snapshot differs from ffmpeg: PSNR " p " dB" > "/dev/stderr"; exit 1 } }'
awk -v psnr="$PSNR" '
  { ours[NR] = $2 - $1; ff[NR] = $3 - $2; r[NR] = ours[NR] / ff[NR] }
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j > 0 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END {
    printf "first snapshot BMP, 1080p, %d runs each, medians: ours %.3f s, ffmpeg %.3f s, ratio %.2f (grey PSNR %s dB)\n",
      NR, median(ours, NR), median(ff, NR), median(r, NR), psnr
  }' "$WORK/times"
