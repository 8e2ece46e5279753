#!/bin/sh
# The parser cutting KLAV files of real H.264 payloads into frames (plain, with the CRC-32
# check item, with AES) beside dd reading the same file in the same pieces. Both are timed
# as whole processes, interleaved over PAIRS pairs (../paired_ratio.sh): each row prints the
# median of the paired ratios dd/parser and their range (above 1: the parser is faster), in
# wall and in CPU time. The "flat" rows cut through the flat API (FS_ParseData +
# FS_GetOneFrame) reading with read(2) in pieces of that size; the "file" rows index the file
# through the FS_ file functions and are set beside dd at 1 MiB pieces. The flat API is given
# no key: its AES rows cut without decrypting.
# Every parser run prints its frame count (fs_cut), and bench_klav_cut --prepare checks
# nothing: run bench_klav_cut itself for the checked in-process figures.
# Usage: compare_klav_cut.sh <build folder> [size in MB, default 1100] [pairs, default 5]
set -e
BUILD=${1:?build folder}
SIZE=${2:-1100}
PAIRS=${3:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
KEY=2b7e151628aed2a6abf7158809cf4f3c  # the key bench_klav_cut writes its AES file with
# 20 s of 1080p H.264 with access unit delimiters; the bench repeats it up to the size.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 20 -c:v libx264 -preset veryfast \
  -b:v 8M -g 50 -bf 0 -bsf:v h264_metadata=aud=insert -f h264 "$WORK/base.264"
"$BUILD/bin/bench_klav_cut" --es="$WORK/base.264" --size="$SIZE" --work="$WORK" --prepare
for mode in plain crc32 aes; do
  F="$WORK/$mode.klav"
  KEYARG=
  [ "$mode" = aes ] && KEYARG="--aes=$KEY"
  for bs in 65536 1048576; do
    sh "$HERE/../paired_ratio.sh" "$mode flat bs=$bs / dd" "$PAIRS" "$BUILD/bin/fs_cut flat $F $bs" \
      "dd if=$F of=/dev/null bs=$bs"
  done
  sh "$HERE/../paired_ratio.sh" "$mode file / dd bs=1M" "$PAIRS" "$BUILD/bin/fs_cut file $F $KEYARG" \
    "dd if=$F of=/dev/null bs=1M"
done
