#!/bin/sh
# Makes a 720p H.264 elementary stream with ffmpeg and runs the vendor-format cutting
# benchmark on it: HIK private, HIK PS and ZLAV beside KLAV, at 4 KB and 1 MiB pieces.
# Usage: run_vendor_cut.sh <build dir> [size in MB]
set -eu
build=${1:-build}
size=${2:-256}
es=$(mktemp --suffix=.264)
trap 'rm -f "$es"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=25 -frames:v 250 -c:v libx264 -preset ultrafast \
  -g 50 -bsf:v h264_metadata=aud=insert -f h264 "$es"
"$build/bin/bench_vendor_cut" --es="$es" --size="$size" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true
