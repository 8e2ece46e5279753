#!/bin/sh
# Times the converter (as the desktop program runs it) against ffmpeg doing the same work
# on the same 1080p H.264 recording, and a plain copy of the file:
#   TS (H.264 + AAC) -> MP4: ours copies video and sound    vs  ffmpeg -c copy
#   A-law -> MP4, sound re-encoded to AAC: ours from KLAV    vs  ffmpeg -c:v copy -c:a aac from MOV
# The commands run interleaved, one round after another (each round runs every command
# once), after one warm-up round; the figures are medians over the rounds, and each ratio is
# the median of the ratios taken round by round, so that a drift of the machine's speed
# hits both sides alike. Every output is checked, and the sound packets of both MP4 copies
# are counted.
#   bench/framemorph/compare_convert.sh <build folder> [seconds of 1080p input] [rounds]
set -e
BUILD=${1:?build folder}
SECONDS_OF_VIDEO=${2:-120}
ROUNDS=${3:-5}
TOOL="$BUILD/bin/bench_framemorph_convert"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FRAMES=$((SECONDS_OF_VIDEO * 25))

# One video for every source: 1080p25 H.264; sound a 1 kHz tone at 8 kHz.
ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -t "$SECONDS_OF_VIDEO" \
  -c:v libx264 -preset ultrafast -b:v 8M -bf 0 -g 50 -threads 4 -f h264 "$WORK/video.h264"
ffmpeg -nostdin -loglevel error -f h264 -r 25 -i "$WORK/video.h264" -f lavfi -i "sine=frequency=1000:sample_rate=8000" \
  -t "$SECONDS_OF_VIDEO" -map 0 -map 1 -c:v copy -c:a aac -b:a 32k -pes_payload_size 0 -f mpegts "$WORK/in.ts"
ffmpeg -nostdin -loglevel error -f h264 -r 25 -i "$WORK/video.h264" -f lavfi -i "sine=frequency=1000:sample_rate=8000" \
  -t "$SECONDS_OF_VIDEO" -map 0 -map 1 -c:v copy -c:a pcm_alaw -pes_payload_size 0 -f mpegts "$WORK/alaw_ff.ts"
# ffmpeg's form of the same A-law recording (it does not read A-law from a TS back).
ffmpeg -nostdin -loglevel error -f h264 -r 25 -i "$WORK/video.h264" -f lavfi -i "sine=frequency=1000:sample_rate=8000" \
  -t "$SECONDS_OF_VIDEO" -map 0 -map 1 -c:v copy -c:a pcm_alaw -f mov "$WORK/alaw.mov"
# The recorder's form of the A-law recording: KLAV, made by the converter.
"$TOOL" --patch-pmt "$WORK/alaw_ff.ts" "$WORK/alaw.ts"
"$TOOL" "$WORK/alaw.ts" "$WORK/in.kav" KAV

# The commands, by name: what each does.
cmd_ours_ts() { "$TOOL" "$WORK/in.ts" "$WORK/ours_ts.mp4"; }
cmd_ff_copy() { ffmpeg -nostdin -loglevel error -y -i "$WORK/in.ts" -map 0 -c copy "$WORK/ff_copy.mp4"; }
cmd_ours_kav() { "$TOOL" "$WORK/in.kav" "$WORK/ours_kav.mp4"; }
cmd_ff_aac() { ffmpeg -nostdin -loglevel error -y -i "$WORK/alaw.mov" -map 0 -c:v copy -c:a aac "$WORK/ff_aac.mp4"; }
cmd_cp() { cp "$WORK/in.ts" "$WORK/copy.ts"; }
NAMES="ours_ts ff_copy ours_kav ff_aac cp"

# Peak memory of one more run, measured apart (the shell function cannot run under time).
rss_of() {
  case "$1" in
    ours_ts) /usr/bin/time -f %M -o "$WORK/rss" "$TOOL" "$WORK/in.ts" "$WORK/ours_ts.mp4" >/dev/null 2>&1 ;;
    ff_copy) /usr/bin/time -f %M -o "$WORK/rss" ffmpeg -nostdin -loglevel error -y -i "$WORK/in.ts" -map 0 -c copy "$WORK/ff_copy.mp4" >/dev/null 2>&1 ;;
    ours_kav) /usr/bin/time -f %M -o "$WORK/rss" "$TOOL" "$WORK/in.kav" "$WORK/ours_kav.mp4" >/dev/null 2>&1 ;;
    ff_aac) /usr/bin/time -f %M -o "$WORK/rss" ffmpeg -nostdin -loglevel error -y -i "$WORK/alaw.mov" -map 0 -c:v copy -c:a aac "$WORK/ff_aac.mp4" >/dev/null 2>&1 ;;
    cp) /usr/bin/time -f %M -o "$WORK/rss" cp "$WORK/in.ts" "$WORK/copy.ts" ;;
  esac
  cat "$WORK/rss"
}

median() { sort -g "$1" | awk '{v[NR]=$1} END {printf "%.3f\n", (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
# Median over the rounds of a/b, taken round by round.
ratio() { paste "$WORK/$1.t" "$WORK/$2.t" | awk '{print $1/$2}' > "$WORK/ratio"; median "$WORK/ratio"; }

# Each timed command starts with no output file of its own to truncate and no dirty pages
# of the command before it left to write back (sync, not timed): a long conversion writes
# some 200 MB, and the kernel would otherwise make whichever command comes next pay for it.
output_of() { case "$1" in cp) echo "$WORK/copy.ts" ;; *) echo "$WORK/$1.mp4" ;; esac; }
settle() { rm -f "$(output_of "$1")"; sync; }
# Warm-up round (not counted), then the counted rounds, interleaved.
for n in $NAMES; do settle "$n"; "cmd_$n" > /dev/null 2>&1; done
r=0
while [ "$r" -lt "$ROUNDS" ]; do
  for n in $NAMES; do
    settle "$n"
    s=$(date +%s.%N)
    "cmd_$n" > /dev/null 2>&1
    e=$(date +%s.%N)
    echo "$e - $s" | bc -l >> "$WORK/$n.t"
  done
  r=$((r + 1))
done

frames() {
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"
}
audio_packets() {
  ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 "$1" | grep -c .
}
check() { # file: the video frame count, AAC sound and a clean decode of everything
  n=$(frames "$1")
  if [ "$n" != "$FRAMES" ]; then echo "CHECK FAILED: $1 has $n video frames, not $FRAMES"; exit 1; fi
  ffmpeg -nostdin -v error -xerror -i "$1" -f null - || { echo "CHECK FAILED: $1 does not decode"; exit 1; }
  a=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$1")
  if [ "$a" != "aac" ]; then echo "CHECK FAILED: $1 has sound $a"; exit 1; fi
}
for f in ours_ts ff_copy ours_kav ff_aac; do check "$WORK/$f.mp4"; done

KAV_SIZE=$(stat -c %s "$WORK/in.kav")
TS_SIZE=$(stat -c %s "$WORK/in.ts")
ALAW_SIZE=$(stat -c %s "$WORK/alaw.mov")
report() { # name label input-bytes
  t=$(median "$WORK/$1.t")
  echo "$2: median $t s of $ROUNDS, $(echo "$3 / $t / 1048576" | bc -l | cut -c1-6) MiB/s, peak $(rss_of "$1") KiB"
}
echo "input: ${SECONDS_OF_VIDEO}s of 1080p H.264 with a tone at 8 kHz; TS+AAC $TS_SIZE bytes, KLAV+A-law $KAV_SIZE bytes, MOV+A-law $ALAW_SIZE bytes"
report ours_ts "framemorph TS->MP4 (video and AAC copied)" "$TS_SIZE"
report ff_copy "ffmpeg -c copy TS->MP4 (video and AAC copied)" "$TS_SIZE"
report ours_kav "framemorph KLAV->MP4 (video copied, A-law re-encoded to AAC)" "$KAV_SIZE"
report ff_aac "ffmpeg -c:v copy -c:a aac MOV->MP4 (video copied, A-law re-encoded to AAC)" "$ALAW_SIZE"
report cp "cp of the TS" "$TS_SIZE"
echo "speed ratio, copying both tracks (ffmpeg -c copy time / ours): $(ratio ff_copy ours_ts)"
echo "speed ratio, re-encoding the sound (ffmpeg -c:v copy -c:a aac time / ours, same pictures and sound): $(ratio ff_aac ours_kav)"
echo "time over a plain copy of the TS: TS->MP4 $(ratio ours_ts cp)x, KLAV->MP4 $(ratio ours_kav cp)x"
echo "AAC packets: ours $(audio_packets "$WORK/ours_ts.mp4"), ffmpeg -c copy $(audio_packets "$WORK/ff_copy.mp4"), source $(audio_packets "$WORK/in.ts")"
