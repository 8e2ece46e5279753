#!/bin/sh
# Frames per second of CRecorder::Write recording a 1080p H.264 stream as MP4 (type 5), TS
# (type 9) and ASF (type 2), beside `ffmpeg -i in.ts -c copy` to the same containers; then
# MPEG-4 re-encoding (type 6) beside `ffmpeg -c:v mpeg4` on the same pictures. Best of
# RUNS runs, interleaved. Our figure times the writes only (frames cut into memory first);
# ffmpeg's includes reading the TS.
#   bench/play_record/compare_ffmpeg.sh <build folder> [seconds of 1080p input] [runs]
set -e
BUILD=${1:?build folder}
SECONDS_OF_VIDEO=${2:-120}
RUNS=${3:-3}
TOOL="$BUILD/bin/bench_play_record"
CODER_DIR=$(dirname "$(find "$BUILD" -name libvisualcoder.so | head -1)")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -t "$SECONDS_OF_VIDEO" \
  -c:v libx264 -preset ultrafast -b:v 8M -g 50 -bf 0 -f mpegts "$WORK/in.ts"
FRAMES=$(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$WORK/in.ts" | grep -m1 .)

now() { date +%s.%N; }
best() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

for kind in mp4:5:mp4 ts:9:mpegts asf:2:asf; do
  ext=${kind%%:*}; rest=${kind#*:}; type=${rest%%:*}; format=${rest#*:}
  OURS="" THEIRS=""
  i=0
  while [ $i -lt "$RUNS" ]; do
    t=$("$TOOL" "$WORK/in.ts" "$WORK/ours.$ext" "$type" | sed 's/.* in \([0-9.]*\) s.*/\1/')
    OURS=$(best "$OURS" "$t")
    s=$(now); ffmpeg -nostdin -loglevel error -y -i "$WORK/in.ts" -c copy -f "$format" "$WORK/ffmpeg.$ext"; e=$(now)
    THEIRS=$(best "$THEIRS" "$(echo "$e - $s" | bc -l)")
    i=$((i + 1))
  done
  GOT=$(ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$WORK/ours.$ext" | grep -m1 .)
  echo "$ext: $FRAMES frames (ours holds $GOT); CRecorder::Write $(echo "$FRAMES / $OURS" | bc -l | cut -c1-7) frames/s," \
       "ffmpeg -c copy $(echo "$FRAMES / $THEIRS" | bc -l | cut -c1-7) frames/s, ratio $(echo "$THEIRS / $OURS" | bc -l | cut -c1-5)"
done

# Re-encoding: 20 s of 720p pictures.
ffmpeg -nostdin -loglevel error -i "$WORK/in.ts" -t 20 -vf scale=1280:720 -f rawvideo -pix_fmt yuv420p "$WORK/in.yuv"
COUNT=$(( $(stat -c %s "$WORK/in.yuv") / (1280 * 720 * 3 / 2) ))
OURS="" THEIRS=""
i=0
while [ $i -lt "$RUNS" ]; do
  t=$("$TOOL" --mpeg4 "$WORK/in.yuv" 1280 720 "$WORK/ours_mpeg4.mp4" "$CODER_DIR" | sed 's/.* in \([0-9.]*\) s.*/\1/')
  OURS=$(best "$OURS" "$t")
  s=$(now)
  ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt yuv420p -s 1280x720 -r 25 -i "$WORK/in.yuv" \
    -c:v mpeg4 -b:v 900k -g 20 -f mp4 "$WORK/ffmpeg_mpeg4.mp4"
  e=$(now)
  THEIRS=$(best "$THEIRS" "$(echo "$e - $s" | bc -l)")
  i=$((i + 1))
done
echo "mpeg4 re-encoding of $COUNT 720p pictures: ours $(echo "$COUNT / $OURS" | bc -l | cut -c1-6) pictures/s," \
     "ffmpeg -c:v mpeg4 $(echo "$COUNT / $THEIRS" | bc -l | cut -c1-6) pictures/s, ratio $(echo "$THEIRS / $OURS" | bc -l | cut -c1-5)"
