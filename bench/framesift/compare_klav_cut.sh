#!/bin/sh
# Side by side, in one run: the parser cutting KLAV files of real H.264 payloads into frames
# (plain, with the CRC-32 check item, with AES) and `dd` reading the same file in the same
# pieces, interleaved round by round so that both see the same machine. Each parser run
# checks its frame count and bytes (bench_klav_cut). Prints every round's figures and the
# median ratios per mode and piece size: parser/dd in wall time, and parser/plain read of
# the same file in CPU time (the same read loop as dd, measured in the same program).
# The "file" rows cut through the parser's file layer (which maps the file view by view)
# and are set beside dd and the plain read at 1 MB pieces.
# Usage: compare_klav_cut.sh <build folder> [size in MB, default 256] [rounds, default 5]
set -e
BUILD=${1:?build folder}
SIZE=${2:-256}
ROUNDS=${3:-5}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# 20 s of 1080p H.264 with access unit delimiters; the bench repeats it up to the size.
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 20 -c:v libx264 -preset veryfast \
  -b:v 8M -g 50 -bf 0 -bsf:v h264_metadata=aud=insert -f h264 "$WORK/base.264"
"$BUILD/bin/bench_klav_cut" --es="$WORK/base.264" --size="$SIZE" --work="$WORK" --prepare
: > "$WORK/ratios"
round=1
while [ "$round" -le "$ROUNDS" ]; do
  for mode in plain crc32 aes; do
    for bs in 65536 1048576 file; do
      ddbs=$bs
      cut="BM_Cut/$mode/$bs/"
      read="BM_ReadFile/$mode/$bs/"
      if [ "$bs" = file ]; then
        ddbs=1048576
        cut="BM_CutFile/$mode/"
        read="BM_ReadFile/$mode/1048576/"
      fi
      # dd's own figure: bytes and seconds from its summary line.
      dd_mbs=$(dd if="$WORK/$mode.klav" of=/dev/null bs="$ddbs" 2>&1 | awk '/copied/ { printf "%.1f", $1 / $(NF-3) / 1048576 }')
      # The parser (wall MB/s) and, from the same program, the CPU time of the parser and of
      # a plain read of the file in the same pieces (robust on a loaded machine).
      line=$("$BUILD/bin/bench_klav_cut" --work="$WORK" --benchmark_filter="^($cut|$read)" \
             --benchmark_format=csv 2>/dev/null | awk -F, '
               $9 == "true" { print "error: " $10; exit 1 }
               $1 ~ /BM_Cut/ { mbs = $6 / 1048576; cut = $4 }
               $1 ~ /BM_ReadFile/ { rd = $4 }
               END { printf "%.1f %.3f", mbs, rd / cut }')
      ours=${line% *}
      cpu=${line#* }
      echo "round $round $mode bs=$bs: parser $ours MB/s, dd $dd_mbs MB/s; CPU time read/parser $cpu"
      echo "$mode $bs $ours $dd_mbs $cpu" >> "$WORK/ratios"
    done
  done
  round=$((round + 1))
done
echo "medians over $ROUNDS rounds: parser/dd (wall), parser/read (CPU time):"
for mode in plain crc32 aes; do
  for bs in 65536 1048576 file; do
    wall=$(awk -v m="$mode" -v b="$bs" '$1 == m && $2 == b { print $3 / $4 }' "$WORK/ratios" | sort -g |
      awk '{ r[NR] = $1 } END { printf "%.2f", r[int((NR + 1) / 2)] }')
    cpu=$(awk -v m="$mode" -v b="$bs" '$1 == m && $2 == b { print $5 }' "$WORK/ratios" | sort -g |
      awk '{ r[NR] = $1 } END { printf "%.2f", r[int((NR + 1) / 2)] }')
    echo "  $mode bs=$bs: ${wall}x of dd, ${cpu}x of the plain read"
  done
done
