#!/bin/sh
# The large-recording table in one command: every row times our program against a peer
# program doing the same work on the same file, as whole processes, interleaved over PAIRS
# pairs (paired_ratio.sh: times to the microsecond), and prints the median of the paired
# ratios peer/ours and their range (above 1: ours is faster), in wall and in CPU time.
# Before a row is timed, the frames and bytes each side hands out are checked against the
# other side's or the file's (a run that did less work is not a faster run); a mismatch
# stops the script.
#   - KLAV cut through the flat API (plain stream, 1 MiB pieces)    vs dd bs=1M
#   - KLAV through the FS_ file functions (index built): plain, with the CRC-32 item, with
#     AES                                                           vs dd bs=1M; the CRC-32
#     file also vs cksum; the AES file also vs openssl enc -d (AES-128-ECB, no padding) with
#     a 512 KiB buffer, the file layer's view size, over the same bytes, and vs fs_cut
#     decrypt, a read loop making the file layer's OpenSSL calls over 512 KiB pieces
#   - memory of the index: peak resident size of the file run above that of a run that only
#     reads the file, per frame, medians of MEMRUNS runs of each; and the index's own bytes
#     per frame (bench_klav_cut)
#   - TS / PS (sound as MPEG audio) / MP4 files through the FS_ file functions
#                                                                   vs ffmpeg -map 0 -c copy -f null
#   - TS to MP4 remux (the converter)                               vs ffmpeg -c copy
#   - YUV to JPEG, one 1080p frame coded 300 times at q90 (bench_image jpeg90)
#                                                                   vs libjpeg-turbo coding the
#     same frame widened by the same code (bench_image libjpeg90), on three frames: ffmpeg's
#     synthetic testsrc2, a smooth photograph (ImageMagick's built-in rose, enlarged) and a
#     noisy natural texture (ImageMagick's plasma fractal); each side's bytes and PSNR shown
# Files are made in a folder of their own (removed at the end): SIZE MB of KLAV from 20 s of
# 1080p H.264, the same recording with AAC looped to SIZE MB in TS, PS and MP4, and a
# REMUX-second TS for the remux.
# Usage: speed_table.sh <build folder> [SIZE MB, default 1100] [PAIRS, default 5] [REMUX s, default 200]
#        [MEMRUNS, default 5]
set -e
BUILD=${1:?build folder}
SIZE=${2:-1100}
PAIRS=${3:-5}
REMUX=${4:-200}
MEMRUNS=${5:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
PAIR="sh $HERE/paired_ratio.sh"
CUT="$BUILD/bin/fs_cut"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
KEY=2b7e151628aed2a6abf7158809cf4f3c  # the key bench_klav_cut writes its AES file with

fail() { echo "speed_table: $*" >&2; exit 1; }
size() { stat -c %s "$1"; }
# "frames damaged bytes" of one fs_cut run.
cut_counts() { "$CUT" "$@" | awk '{ print $2, $4, $6 }'; }
# A KLAV file's frames cover it whole: none damaged, and their bytes (each frame whole, head,
# items and tail included) make its size.
check_klav() { # file fs_cut-arguments...
  f=$1; shift
  set -- $(cut_counts "$@")
  [ "$1" -gt 0 ] && [ "$2" -eq 0 ] && [ "$3" -eq "$(size "$f")" ] ||
    fail "fs_cut $*: frames $1, damaged $2, bytes $3 do not cover $f ($(size "$f") bytes)"
  echo "$1"
}
check_dd() { n=$(dd if="$1" of=/dev/null bs=1M 2>&1 | awk '/bytes/ { print $1 }'); [ "$n" -eq "$(size "$1")" ] || fail "dd read $n of $1"; }
# Packets of one stream of a media file (v:0, a:0), as ffprobe counts them.
packets() { ffprobe -v error -select_streams "$2" -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" |
  awk 'NF { print; exit }'; }  # a TS lists its streams once more under its program

ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 20 -c:v libx264 -preset veryfast \
  -threads 2 -b:v 8M -g 50 -bf 0 -bsf:v h264_metadata=aud=insert -f h264 "$WORK/base.264"
"$BUILD/bin/bench_klav_cut" --es="$WORK/base.264" --size="$SIZE" --work="$WORK" --prepare
echo "files of $SIZE MB; $PAIRS pairs a row; peer/ours, median (range)"
for f in plain crc32 aes; do check_dd "$WORK/$f.klav"; done
FRAMES=$(check_klav "$WORK/plain.klav" flat "$WORK/plain.klav" 1048576)
for row in plain crc32 "aes --aes=$KEY"; do
  set -- $row
  n=$(check_klav "$WORK/$1.klav" file "$WORK/$1.klav" $2)
  [ "$1" != plain ] || [ "$n" -eq "$FRAMES" ] || fail "plain.klav: $n frames through the file layer, $FRAMES through the flat API"
done
# openssl enc -d -nopad takes whole blocks only: its copy of the AES file ends at the last one.
AESLEN=$(( $(size "$WORK/aes.klav") / 16 * 16 ))
head -c "$AESLEN" "$WORK/aes.klav" > "$WORK/aes16.klav"
n=$(openssl enc -d -aes-128-ecb -nopad -bufsize 524288 -K $KEY -in "$WORK/aes16.klav" | wc -c)
[ "$n" -eq "$AESLEN" ] || fail "openssl decrypted $n of $AESLEN bytes"
set -- $(cut_counts decrypt "$WORK/aes.klav" --aes=$KEY 524288)
[ "$3" -eq "$(size "$WORK/aes.klav")" ] || fail "fs_cut decrypt read $3 bytes"
echo "checked: every file's frames cover it whole, plain.klav's $FRAMES frames alike through the flat API and the file layer"

$PAIR "KLAV flat API cut, plain, 1 MiB pieces / dd" "$PAIRS" "$CUT flat $WORK/plain.klav 1048576" \
  "dd if=$WORK/plain.klav of=/dev/null bs=1M"
$PAIR "KLAV file layer, plain / dd" "$PAIRS" "$CUT file $WORK/plain.klav" "dd if=$WORK/plain.klav of=/dev/null bs=1M"
$PAIR "KLAV file layer, CRC-32 / dd" "$PAIRS" "$CUT file $WORK/crc32.klav" "dd if=$WORK/crc32.klav of=/dev/null bs=1M"
$PAIR "KLAV file layer, CRC-32 / cksum" "$PAIRS" "$CUT file $WORK/crc32.klav" "cksum $WORK/crc32.klav"
$PAIR "KLAV file layer, AES / dd" "$PAIRS" "$CUT file $WORK/aes.klav --aes=$KEY" "dd if=$WORK/aes.klav of=/dev/null bs=1M"
$PAIR "KLAV file layer, AES / openssl enc -d, 512 KiB" "$PAIRS" "$CUT file $WORK/aes.klav --aes=$KEY" \
  "openssl enc -d -aes-128-ecb -nopad -bufsize 524288 -K $KEY -in $WORK/aes16.klav -out /dev/null"
$PAIR "KLAV file layer, AES / read+EVP loop, 512 KiB" "$PAIRS" "$CUT file $WORK/aes.klav --aes=$KEY" \
  "$CUT decrypt $WORK/aes.klav --aes=$KEY 524288"

# Memory of the index: what the file run holds above a run that only reads the file,
# medians of MEMRUNS runs of each, taken in turn.
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: > "$WORK/file.kb"; : > "$WORK/read.kb"
i=0
while [ $i -lt "$MEMRUNS" ]; do
  peak "$CUT" file "$WORK/plain.klav" >> "$WORK/file.kb"
  peak "$CUT" read "$WORK/plain.klav" >> "$WORK/read.kb"
  i=$((i + 1))
done
FILE_KB=$(median < "$WORK/file.kb")
READ_KB=$(median < "$WORK/read.kb")
OWN=$("$BUILD/bin/bench_klav_cut" --work="$WORK" --benchmark_filter='^BM_CutFile/plain' 2>/dev/null |
      sed -n 's/.*index_bytes_per_frame=\([0-9.]*\).*/\1/p')
echo "index memory, $FRAMES frames: $(( (FILE_KB - READ_KB) * 1024 / FRAMES )) bytes a frame of peak resident size above a read (medians of $MEMRUNS runs: $FILE_KB KB, $READ_KB KB); the index's own: $OWN bytes a frame"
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
  # Sound is handed out as the container carries it (a PES of several AAC frames is one
  # frame), so the pictures are what both sides must count alike.
  OURS=$("$CUT" file "$OUT" | awk '{ print $8 }')
  THEIRS=$(packets "$OUT" v:0)
  [ "$OURS" -eq "$THEIRS" ] || fail "$FMT: $OURS pictures through the file layer, ffprobe counts $THEIRS"
  $PAIR "$FMT file parse / ffmpeg -c copy -f null" "$PAIRS" "$CUT file $OUT" \
    "ffmpeg -nostdin -v error -i $OUT -map 0 -c copy -f null -"
  rm -f "$OUT"
done

# The remux: a REMUX-second TS to MP4.
LOOPS=$(( (REMUX + 19) / 20 - 1 ))
ffmpeg -nostdin -v error -y -stream_loop $LOOPS -i "$WORK/base.ts" -t "$REMUX" -map 0 -c copy -f mpegts "$WORK/remux.ts"
"$BUILD/bin/bench_framemorph_convert" "$WORK/remux.ts" "$WORK/ours.mp4" >/dev/null
ffmpeg -nostdin -v error -y -i "$WORK/remux.ts" -map 0 -c copy "$WORK/ff.mp4"
for s in v:0 a:0; do
  o=$(packets "$WORK/ours.mp4" $s)
  p=$(packets "$WORK/ff.mp4" $s)
  [ "$o" = "$p" ] || fail "remux: stream $s has $o packets in ours, $p in ffmpeg's"
done
$PAIR "TS to MP4 remux, $REMUX s / ffmpeg -c copy" "$PAIRS" \
  "$BUILD/bin/bench_framemorph_convert $WORK/remux.ts $WORK/ours.mp4" \
  "ffmpeg -nostdin -v error -y -i $WORK/remux.ts -map 0 -c copy $WORK/ff.mp4"

# JPEG: one 1080p frame, 4:2:0, q90, both sides in one process of their own, on a synthetic
# frame and two photo-like ones. Each side's bytes and luma PSNR (decoded by libjpeg) shown.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=1 -frames:v 1 -pix_fmt yuv420p -f rawvideo \
  "$WORK/testsrc2.yuv"
convert rose: -resize '1920x1080!' "$WORK/smooth.png"
convert -seed 7 -size 1920x1080 plasma:fractal "$WORK/noisy.png"
for f in smooth noisy; do
  ffmpeg -nostdin -v error -y -i "$WORK/$f.png" -pix_fmt yuv420p -f rawvideo "$WORK/$f.yuv"
done
for f in testsrc2 smooth noisy; do
  o=$("$BUILD/bin/bench_image" jpeg90 1 "$WORK/$f.yuv" 2>&1 | sed -n 's/^jpeg90: \([0-9]*\) bytes, luma PSNR \([0-9.]*\).*/\1 B, \2 dB/p')
  p=$("$BUILD/bin/bench_image" libjpeg90 1 "$WORK/$f.yuv" 2>&1 | sed -n 's/^libjpeg90: \([0-9]*\) bytes, luma PSNR \([0-9.]*\).*/\1 B, \2 dB/p')
  [ -n "$o" ] && [ -n "$p" ] || fail "JPEG $f: a side made no picture that libjpeg decodes"
  $PAIR "YUV to JPEG, 1080p q90, $f / libjpeg-turbo" "$PAIRS" "$BUILD/bin/bench_image jpeg90 300 $WORK/$f.yuv" \
    "$BUILD/bin/bench_image libjpeg90 300 $WORK/$f.yuv"
  echo "  $f: ours $o; libjpeg-turbo $p"
done
