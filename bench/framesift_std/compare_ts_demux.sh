#!/bin/sh
# Side by side, in one run: the stream analyzers' throughput on small inputs at 1 MiB and
# 1316-byte pieces, then on one large transport stream a plain read, the transport stream
# analyzer, and ffmpeg's demuxer (-f mpegts -map 0 -c copy -f null -), with the ratio.
# Usage: compare_ts_demux.sh <build folder> [size in MB, default 1024]
set -e
BUILD=${1:?build folder}
SIZE=${2:-1024}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
SRC="-f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=sample_rate=48000 -t 10"
ffmpeg -v error -y $SRC -c:v libx264 -preset veryfast -b:v 6M -g 50 -bf 0 -c:a aac -pes_payload_size 0 -f mpegts "$WORK/a.ts"
ffmpeg -v error -y $SRC -c:v mpeg2video -b:v 6M -c:a mp2 -f vob "$WORK/a.vob"
ffmpeg -v error -y $SRC -an -c:v libx264 -preset veryfast -b:v 6M -g 50 -f h264 "$WORK/a.264"
ffmpeg -v error -y $SRC -an -c:v libx265 -x265-params log-level=error -preset ultrafast -b:v 4M -f hevc "$WORK/a.265"
ffmpeg -v error -y $SRC -an -c:v mpeg2video -b:v 6M -f mpeg2video "$WORK/a.m2v"
ffmpeg -v error -y $SRC -an -c:v mpeg4 -b:v 6M -f m4v "$WORK/a.m4v"
ffmpeg -v error -y $SRC -an -s 704x576 -c:v h263 -b:v 4M -f h263 "$WORK/a.h263"
ffmpeg -v error -y $SRC -c:v mpeg4 -b:v 6M -c:a pcm_s16le -f avi "$WORK/a.avi"
ffmpeg -v error -y $SRC -vn -c:a pcm_s16le -f wav "$WORK/a.wav"
ffmpeg -v error -y $SRC -c:v libx264 -preset veryfast -b:v 6M -c:a aac -f flv "$WORK/a.flv"
"$BUILD/bin/bench_std_analyzers" --dir="$WORK" --benchmark_counters_tabular=true
: > "$WORK/big.ts"
while [ "$(stat -c %s "$WORK/big.ts")" -lt $((SIZE * 1048576)) ]; do cat "$WORK/a.ts" >> "$WORK/big.ts"; done
BYTES=$(stat -c %s "$WORK/big.ts")
echo "transport stream bytes: $BYTES"
cat "$WORK/big.ts" > /dev/null  # the same page-cache state for every reader below
"$BUILD/bin/bench_std_analyzers" --ts="$WORK/big.ts" --benchmark_counters_tabular=true | tee "$WORK/ours.txt"
START=$(date +%s.%N)
ffmpeg -v error -f mpegts -i "$WORK/big.ts" -map 0 -c copy -f null -
END=$(date +%s.%N)
OURS=$(awk '/ts_file\/demux/ { for (i = 1; i <= NF; ++i) if ($i ~ /^[0-9.]+$/) { print $i; exit } }' "$WORK/ours.txt")
echo "$START $END $BYTES $OURS" | awk '{ t = $2 - $1; ff = $3 / 1048576 / t;
  printf "ffmpeg -f mpegts -map 0 -c copy -f null: %.2f s, %.1f MB/s\n", t, ff;
  if ($4 > 0) printf "transport stream analyzer: %.0f ms, %.1f MB/s, %.2fx ffmpeg\n", $4, $3 / 1048576 / ($4 / 1000), ($3 / 1048576 / ($4 / 1000)) / ff }'
