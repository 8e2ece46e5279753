#!/bin/sh
# Side by side, in one run: cutting a KLAV stream of real H.264 payloads into frames with
# the parser (plain, CRC-32 check, AES), a plain read of the bytes, and ffmpeg's cutting
# of the same H.264 bytes (-f h264 -c copy -f null -).
# Usage: compare_klav_cut.sh <build folder> [size in MB, default 1024]
set -e
BUILD=${1:?build folder}
SIZE=${2:-1024}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# 20 s of 1080p H.264 with access unit delimiters, repeated up to the size.
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 20 -c:v libx264 -preset veryfast \
  -b:v 8M -g 50 -bf 0 -bsf:v h264_metadata=aud=insert -f h264 "$WORK/base.264"
: > "$WORK/big.264"
while [ "$(stat -c %s "$WORK/big.264")" -lt $((SIZE * 1048576)) ]; do cat "$WORK/base.264" >> "$WORK/big.264"; done
BYTES=$(stat -c %s "$WORK/big.264")
echo "H.264 bytes: $BYTES"
"$BUILD/bin/bench_klav_cut" --es="$WORK/big.264" --size="$SIZE" --benchmark_counters_tabular=true
START=$(date +%s.%N)
ffmpeg -v error -f h264 -i "$WORK/big.264" -c copy -f null -
END=$(date +%s.%N)
echo "$START $END $BYTES" | awk '{ t = $2 - $1; printf "ffmpeg -f h264 -c copy -f null: %.2f s, %.1f MB/s\n", t, $3 / 1048576 / t }'
# The flat API (FS_ParseData + FS_GetOneFrame) over the bare analyzer, same bytes.
"$BUILD/bin/bench_fs_api" --es="$WORK/big.264" --size="$SIZE" --benchmark_counters_tabular=true
