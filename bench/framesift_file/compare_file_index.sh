#!/bin/sh
# Side by side, in one run per container: indexing a file through the FS_ file functions,
# a plain read of it, and ffmpeg demuxing it (ffmpeg -i X -map 0 -c copy -f null -).
# The files are made from one 20 s 1080p H.264 + AAC recording, looped up to the size.
# The parser's frame count is checked against ffprobe's packet count where the two
# count alike (TS, MP4, FLV, AVI, ASF).
# Usage: compare_file_index.sh <build folder> [size in MB, default 1024] [containers]
set -e
BUILD=${1:?build folder}
SIZE=${2:-1024}
FORMATS=${3:-"ts mp4 flv avi asf"}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=sample_rate=48000 -t 20 \
  -c:v libx264 -preset veryfast -threads 2 -b:v 8M -g 50 -bf 0 -c:a aac -b:a 128k -f mpegts "$WORK/base.ts"
BASE=$(stat -c %s "$WORK/base.ts")
LOOPS=$(( (SIZE * 1048576 + BASE - 1) / BASE - 1 ))
for FMT in $FORMATS; do
  OUT="$WORK/big.$FMT"
  case $FMT in
    ts) ffmpeg -v error -y -stream_loop $LOOPS -i "$WORK/base.ts" -map 0 -c copy -pes_payload_size 0 -f mpegts "$OUT" ;;
    mp4) ffmpeg -v error -y -stream_loop $LOOPS -i "$WORK/base.ts" -map 0 -c copy -f mp4 "$OUT" ;;
    flv) ffmpeg -v error -y -stream_loop $LOOPS -i "$WORK/base.ts" -map 0 -c copy -f flv "$OUT" ;;
    avi) ffmpeg -v error -y -stream_loop $LOOPS -i "$WORK/base.ts" -map 0 -c copy -f avi "$OUT" ;;
    asf) ffmpeg -v error -y -stream_loop $LOOPS -i "$WORK/base.ts" -map 0 -c:v copy -c:a mp3 -f asf "$OUT" ;;
  esac
  # Streams are listed once more under their programs: each index counts once.
  EXPECT=$(ffprobe -v error -count_packets -show_entries stream=index,nb_read_packets -of csv=p=0 "$OUT" | sort -u | awk -F, "{ s += \$2 } END { print s }")
  echo "== $FMT"
  "$BUILD/bin/bench_file_index" "$OUT" --expect="$EXPECT" | tee "$WORK/ours.txt"
  START=$(date +%s.%N)
  ffmpeg -v error -i "$OUT" -map 0 -c copy -f null -
  END=$(date +%s.%N)
  BYTES=$(stat -c %s "$OUT")
  OURS=$(awk '/^INDEX_SECONDS/ { print $2 }' "$WORK/ours.txt")
  echo "$START $END $BYTES $EXPECT $OURS" | awk '{ t = $2 - $1; printf "ffmpeg -c copy -f null  %8.3f s %9.1f MB/s %10.0f packets/s\nratio (ffmpeg time / ours) %.2f\n", t, $3 / 1048576 / t, $4 / t, t / $5 }'
  rm -f "$OUT"
done
