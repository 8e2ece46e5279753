#!/bin/sh
# Side by side, in one run: 1080p and 2160p H.264 (and 1080p H.265) decoded through the
# decode front into pool buffers, and ffmpeg decoding the same file to the null muxer
# at the same thread count, in turn (ours, ffmpeg, ours, ffmpeg ...). Every picture of
# ours is checked against ffmpeg's framemd5 first. Prints each side's median wall time,
# the pictures per second and the ratio (ffmpeg time / ours: above 1, ours is faster).
# Usage: compare_videodecode.sh <build folder> [threads, default 4] [rounds, default 5]
set -e
BUILD=${1:?build folder}
THREADS=${2:-4}
ROUNDS=${3:-5}
BENCH="$BUILD/bin/bench_videodecode"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

make_stream() { # name size seconds codec
  case $4 in
    h264) ENC="-c:v libx264 -bsf:v h264_metadata=aud=insert" ;;
    h265) ENC="-c:v libx265 -x265-params log-level=error -bsf:v hevc_metadata=aud=insert" ;;
  esac
  ffmpeg -v error -y -f lavfi -i testsrc2=size=$2:rate=25 -t $3 $ENC -preset veryfast -threads 4 \
    -g 50 -bf 2 -f rawvideo "$WORK/$1"
  ffmpeg -v error -y -i "$WORK/$1" -f framemd5 -pix_fmt yuv420p "$WORK/$1.md5"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

now() { date +%s.%N; }

run() { # name codec width height
  F="$WORK/$1"
  "$BENCH" "$F" $2 $THREADS $3 $4 "$F.md5" | grep '^MD5'
  PICTURES=$(grep -vc '^#' "$F.md5")
  : > "$WORK/ours"
  : > "$WORK/peer"
  i=0
  while [ $i -lt "$ROUNDS" ]; do
    S=$(now); "$BENCH" "$F" $2 $THREADS $3 $4 > /dev/null; E=$(now)
    awk "BEGIN { print $E - $S }" >> "$WORK/ours"
    S=$(now); ffmpeg -v error -threads $THREADS -i "$F" -f null - ; E=$(now)
    awk "BEGIN { print $E - $S }" >> "$WORK/peer"
    i=$((i + 1))
  done
  OURS=$(median < "$WORK/ours")
  PEER=$(median < "$WORK/peer")
  awk -v n="$1 $3x$4" -v t=$THREADS -v p=$PICTURES -v a=$OURS -v b=$PEER 'BEGIN {
    printf "%s threads %d: ours %.3f s (%.1f fps), ffmpeg %.3f s (%.1f fps), ratio %.3f\n", n, t, a, p / a, b, p / b, b / a }'
}

make_stream s1080.h264 1920x1080 12 h264
make_stream s2160.h264 3840x2160 4 h264
make_stream s1080.h265 1920x1080 6 h265
run s1080.h264 h264 1920 1080
run s2160.h264 h264 3840 2160
run s1080.h265 h265 1920 1080
"$BUILD/bin/bench_multi_merge" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
  awk '/_median/ { print $1, $NF }'
