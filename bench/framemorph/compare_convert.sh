#!/bin/sh
# Times KLAV to MP4 and TS to MP4 of a 1080p H.264 recording with the converter (as the
# desktop program runs it) against ffmpeg and a plain copy of the file, in one run, checks
# every output, and prints throughputs, ratios and peak memory.
#   bench/framemorph/compare_convert.sh <build folder> [seconds of 1080p input] [runs]
set -e
BUILD=${1:?build folder}
SECONDS_OF_VIDEO=${2:-120}
RUNS=${3:-3}
TOOL="$BUILD/bin/bench_framemorph_convert"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FRAMES=$((SECONDS_OF_VIDEO * 25))

# One video for both sources: 1080p25 H.264; sound a 1 kHz tone at 8 kHz.
ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -t "$SECONDS_OF_VIDEO" \
  -c:v libx264 -preset ultrafast -b:v 8M -bf 0 -g 50 -threads 4 -f h264 "$WORK/video.h264"
ffmpeg -nostdin -loglevel error -f h264 -r 25 -i "$WORK/video.h264" -f lavfi -i "sine=frequency=1000:sample_rate=8000" \
  -t "$SECONDS_OF_VIDEO" -map 0 -map 1 -c:v copy -c:a aac -b:a 32k -pes_payload_size 0 -f mpegts "$WORK/in.ts"
ffmpeg -nostdin -loglevel error -f h264 -r 25 -i "$WORK/video.h264" -f lavfi -i "sine=frequency=1000:sample_rate=8000" \
  -t "$SECONDS_OF_VIDEO" -map 0 -map 1 -c:v copy -c:a pcm_alaw -pes_payload_size 0 -f mpegts "$WORK/alaw_ff.ts"
# The recorder's form of the recording: KLAV with G.711 A-law sound, made by the converter.
"$TOOL" --patch-pmt "$WORK/alaw_ff.ts" "$WORK/alaw.ts"
"$TOOL" "$WORK/alaw.ts" "$WORK/in.kav" KAV

best() { # best wall time in seconds over $RUNS runs; the peak RSS of the last run in $WORK/rss
  b=""
  i=0
  while [ $i -lt "$RUNS" ]; do
    s=$(date +%s.%N)
    /usr/bin/time -f %M -o "$WORK/rss" "$@" > /dev/null 2>&1
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
    i=$((i + 1))
  done
  echo "$b"
}

frames() {
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"
}
check() { # file: the video frame count and a clean decode of everything
  n=$(frames "$1")
  if [ "$n" != "$FRAMES" ]; then echo "CHECK FAILED: $1 has $n video frames, not $FRAMES"; exit 1; fi
  ffmpeg -nostdin -v error -xerror -i "$1" -f null - || { echo "CHECK FAILED: $1 does not decode"; exit 1; }
  a=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$1")
  if [ "$a" != "aac" ]; then echo "CHECK FAILED: $1 has sound $a"; exit 1; fi
}

report() { # label seconds bytes
  echo "$1: $2 s, $(echo "$3 / $2 / 1048576" | bc -l | cut -c1-6) MiB/s, peak $(cat "$WORK/rss") KiB"
}

KAV_SIZE=$(stat -c %s "$WORK/in.kav")
TS_SIZE=$(stat -c %s "$WORK/in.ts")
T_KAV=$(best "$TOOL" "$WORK/in.kav" "$WORK/kav.mp4"); report "framemorph KLAV->MP4 (A-law re-encoded)" "$T_KAV" "$KAV_SIZE"; check "$WORK/kav.mp4"
T_TS=$(best "$TOOL" "$WORK/in.ts" "$WORK/ts.mp4"); report "framemorph TS->MP4 (AAC kept)" "$T_TS" "$TS_SIZE"; check "$WORK/ts.mp4"
T_FF=$(best ffmpeg -nostdin -loglevel error -y -i "$WORK/in.ts" -map 0 -c:v copy -c:a aac "$WORK/ff.mp4"); report "ffmpeg -c:v copy -c:a aac" "$T_FF" "$TS_SIZE"; check "$WORK/ff.mp4"
T_FFC=$(best ffmpeg -nostdin -loglevel error -y -i "$WORK/in.ts" -map 0 -c copy "$WORK/ffc.mp4"); report "ffmpeg -c copy" "$T_FFC" "$TS_SIZE"; check "$WORK/ffc.mp4"
T_CP=$(best cp "$WORK/in.ts" "$WORK/copy.ts"); report "cp" "$T_CP" "$TS_SIZE"
echo "input: ${SECONDS_OF_VIDEO}s of 1080p H.264, TS $TS_SIZE bytes, KLAV $KAV_SIZE bytes"
echo "throughput ratio TS->MP4 ours / ffmpeg -c:a aac: $(echo "$T_FF / $T_TS" | bc -l | cut -c1-5) (goal >= 2)"
echo "throughput ratio TS->MP4 ours / ffmpeg -c copy:  $(echo "$T_FFC / $T_TS" | bc -l | cut -c1-5)"
echo "throughput ratio KLAV->MP4 ours / ffmpeg -c:a aac: $(echo "$T_FF * $KAV_SIZE / $TS_SIZE / $T_KAV" | bc -l | cut -c1-5)"
echo "time over a plain copy: TS $(echo "$T_TS / $T_CP" | bc -l | cut -c1-5)x, KLAV $(echo "$T_KAV / $T_CP" | bc -l | cut -c1-5)x (goal <= 3)"
