#!/bin/sh
# Side by side, in one run: indexing a TS and a KLAV recording of 1080p H.264 through the
# file source to its index-created notice (time, peak memory), and ffprobe listing the
# same file's packets (ffprobe -show_packets -of csv), with the ratio.
# Usage: compare_source_index.sh <build folder> [size in MB, default 2048]
set -e
BUILD=${1:?build folder}
SIZE=${2:-2048}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 20 \
  -c:v libx264 -preset veryfast -threads 2 -b:v 8M -g 50 -bf 0 -f h264 "$WORK/base.h264"
ffmpeg -v error -y -i "$WORK/base.h264" -c copy -f mpegts "$WORK/base.ts"
BASE=$(stat -c %s "$WORK/base.ts")
LOOPS=$(( (SIZE * 1048576 + BASE - 1) / BASE - 1 ))
ffmpeg -v error -y -stream_loop $LOOPS -i "$WORK/base.ts" -map 0 -c copy -f mpegts "$WORK/big.ts"
FILES="$WORK/big.ts"
if [ -x "$BUILD/bin/VQR/vqr-klav-wrap" ]; then
  ffmpeg -v error -y -i "$WORK/big.ts" -c copy -f h264 "$WORK/big.h264"
  "$BUILD/bin/VQR/vqr-klav-wrap" "$WORK/big.h264" "$WORK/big.kav" --start 20230405120000 --fps 25 \
    --width 1920 --height 1080 >/dev/null
  rm -f "$WORK/big.h264"
  FILES="$FILES $WORK/big.kav"
fi
for F in $FILES; do
  echo "== $(basename "$F") $(( $(stat -c %s "$F") / 1048576 )) MB"
  "$BUILD/bin/bench_source_index" "$F" | tee "$WORK/ours.txt"
  START=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$WORK/probe_mem" ffprobe -v error -show_packets -of csv "$F" > /dev/null || true
  END=$(date +%s.%N)
  OURS=$(awk '/^INDEX_SECONDS/ { print $2 }' "$WORK/ours.txt")
  echo "$START $END $OURS $(cat "$WORK/probe_mem")" |
    awk '{ t = $2 - $1; printf "ffprobe -show_packets   %8.3f s  peak %.1f MB\nratio (ffprobe time / ours) %.2f\n", t, $4 / 1024, t / $3 }'
done
