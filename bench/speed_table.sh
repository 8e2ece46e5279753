#!/bin/sh
# The large-recording table in one command: every row times our program against a peer
# program doing the same work on the same file, as whole processes, interleaved over PAIRS
# pairs (paired_ratio.sh), and prints the median of the paired ratios peer/ours and their
# range (above 1: ours is faster), in wall and in CPU time.
#   - KLAV cut through the flat API (plain stream, 1 MiB pieces)    vs dd bs=1M
#   - KLAV through the FS_ file functions (index built): plain, with the CRC-32 item, with
#     AES                                                           vs dd bs=1M; the CRC-32
#     file also vs cksum, the AES file also vs openssl enc -d (AES-128-ECB) of the same bytes
#   - memory of the index: peak resident size of the file run above that of a run that only
#     reads the file, per frame; and the index's own bytes per frame (bench_klav_cut)
#   - TS / PS (sound as MPEG audio) / MP4 files through the FS_ file functions
#                                                                   vs ffmpeg -map 0 -c copy -f null
#   - TS to MP4 remux (the converter)                               vs ffmpeg -c copy
#   - YUV to JPEG, one 1080p frame coded 300 times at q90 (bench_image jpeg90)
#                                                                   vs libjpeg-turbo coding the
#     same frame widened by the same code (bench_image libjpeg90)
# Files are made in a folder of their own (removed at the end): SIZE MB of KLAV from 20 s of
# 1080p H.264, the same recording with AAC looped to SIZE MB in TS, PS and MP4, and a
# REMUX-second TS for the remux.
# Usage: speed_table.sh <build folder> [SIZE MB, default 1100] [PAIRS, default 5] [REMUX s, default 200]
set -e
BUILD=${1:?build folder}
SIZE=${2:-1100}
PAIRS=${3:-5}
REMUX=${4:-200}
HERE=$(cd "$(dirname "$0")" && pwd)
PAIR="sh $HERE/paired_ratio.sh"
CUT="$BUILD/bin/fs_cut"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
KEY=2b7e151628aed2a6abf7158809cf4f3c  # the key bench_klav_cut writes its AES file with

ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 20 -c:v libx264 -preset veryfast \
  -threads 2 -b:v 8M -g 50 -bf 0 -bsf:v h264_metadata=aud=insert -f h264 "$WORK/base.264"
"$BUILD/bin/bench_klav_cut" --es="$WORK/base.264" --size="$SIZE" --work="$WORK" --prepare
echo "files of $SIZE MB; $PAIRS pairs a row; peer/ours, median (range)"

$PAIR "KLAV flat API cut, plain, 1 MiB pieces / dd" "$PAIRS" "$CUT flat $WORK/plain.klav 1048576" \
  "dd if=$WORK/plain.klav of=/dev/null bs=1M"
$PAIR "KLAV file layer, plain / dd" "$PAIRS" "$CUT file $WORK/plain.klav" "dd if=$WORK/plain.klav of=/dev/null bs=1M"
$PAIR "KLAV file layer, CRC-32 / dd" "$PAIRS" "$CUT file $WORK/crc32.klav" "dd if=$WORK/crc32.klav of=/dev/null bs=1M"
$PAIR "KLAV file layer, CRC-32 / cksum" "$PAIRS" "$CUT file $WORK/crc32.klav" "cksum $WORK/crc32.klav"
$PAIR "KLAV file layer, AES / dd" "$PAIRS" "$CUT file $WORK/aes.klav --aes=$KEY" "dd if=$WORK/aes.klav of=/dev/null bs=1M"
$PAIR "KLAV file layer, AES / openssl enc AES-128-ECB" "$PAIRS" "$CUT file $WORK/aes.klav --aes=$KEY" \
  "openssl enc -e -aes-128-ecb -K $KEY -in $WORK/aes.klav -out /dev/null"

# Memory of the index: what the file run holds above a run that only reads the file.
FRAMES=$("$CUT" file "$WORK/plain.klav" | awk '{ print $2 }')
FILE_KB=$(/usr/bin/time -f %M "$CUT" file "$WORK/plain.klav" 2>&1 >/dev/null | tail -1)
READ_KB=$(/usr/bin/time -f %M "$CUT" read "$WORK/plain.klav" 2>&1 >/dev/null | tail -1)
OWN=$("$BUILD/bin/bench_klav_cut" --work="$WORK" --benchmark_filter='^BM_CutFile/plain' 2>/dev/null |
      sed -n 's/.*index_bytes_per_frame=\([0-9.]*\).*/\1/p')
echo "index memory, $FRAMES frames: $(( (FILE_KB - READ_KB) * 1024 / FRAMES )) bytes a frame of peak resident size above a read; the index's own: $OWN bytes a frame"
rm -f "$WORK"/*.klav

# Containers from one 20 s recording with sound, looped up to the size.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=sample_rate=48000 -t 20 \
  -c:v libx264 -preset veryfast -threads 2 -b:v 8M -g 50 -bf 0 -c:a aac -b:a 128k -f mpegts "$WORK/base.ts"
BASE=$(stat -c %s "$WORK/base.ts")
LOOPS=$(( (SIZE * 1048576 + BASE - 1) / BASE - 1 ))
for FMT in ts ps mp4; do
  OUT="$WORK/big.$FMT"
  case $FMT in
    ts) ffmpeg -nostdin -v error -y -stream_loop $LOOPS -i "$WORK/base.ts" -map 0 -c copy -f mpegts "$OUT" ;;
    ps) ffmpeg -nostdin -v error -y -stream_loop $LOOPS -i "$WORK/base.ts" -map 0 -c:v copy -c:a mp2 -f vob "$OUT" ;;
    mp4) ffmpeg -nostdin -v error -y -stream_loop $LOOPS -i "$WORK/base.ts" -map 0 -c copy -f mp4 "$OUT" ;;
  esac
  $PAIR "$FMT file parse / ffmpeg -c copy -f null" "$PAIRS" "$CUT file $OUT" \
    "ffmpeg -nostdin -v error -i $OUT -map 0 -c copy -f null -"
  rm -f "$OUT"
done

# The remux: a REMUX-second TS to MP4.
LOOPS=$(( (REMUX + 19) / 20 - 1 ))
ffmpeg -nostdin -v error -y -stream_loop $LOOPS -i "$WORK/base.ts" -t "$REMUX" -map 0 -c copy -f mpegts "$WORK/remux.ts"
$PAIR "TS to MP4 remux, $REMUX s / ffmpeg -c copy" "$PAIRS" \
  "$BUILD/bin/bench_framemorph_convert $WORK/remux.ts $WORK/ours.mp4" \
  "ffmpeg -nostdin -v error -y -i $WORK/remux.ts -map 0 -c copy $WORK/ff.mp4"

# JPEG: one 1080p frame, 4:2:0, q90, both sides in one process of their own.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=1 -frames:v 1 -pix_fmt yuv420p -f rawvideo \
  "$WORK/frame.yuv"
$PAIR "YUV to JPEG, 1080p q90 / libjpeg-turbo" "$PAIRS" "$BUILD/bin/bench_image jpeg90 300 $WORK/frame.yuv" \
  "$BUILD/bin/bench_image libjpeg90 300 $WORK/frame.yuv"
