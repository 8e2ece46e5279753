#!/bin/sh
# FFmpeg's VP9 decoder on one thread at the SSE4.1 instruction set, beside the SVAC 2.0
# decoder's benchmarks (in the build's bin folder): bench_svac2_stream on streams of the VP9
# file's rate, block content and length (250 pictures, as the file's 10 seconds at 25: the
# decoder's start-up, its pictures' first use included, is spread over as many pictures as
# FFmpeg's is) with 64x64 and 128x128 superblocks (the comparable figures), then
# bench_svac2_decode on the generator's flat pictures (the per-superblock machinery and each
# filter's share).
set -e
bin=${1:-./bin}
work=${TMPDIR:-/tmp}/svac2_vp9_bench
mkdir -p "$work"
[ -f "$work/vp9.webm" ] || ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -t 10 -c:v libvpx-vp9 -b:v 4M "$work/vp9.webm"
ffmpeg -threads 1 -cpuflags mmx+mmxext+sse+sse2+sse3+ssse3+sse4.1 -benchmark -i "$work/vp9.webm" -f null - 2>&1 | grep -E "frame=|bench:" | tail -2
"$bin/bench_svac2_stream" --pictures=250 --rounds=3
"$bin/bench_svac2_stream" --pictures=250 --rounds=3 --sb128
"$bin/bench_svac2_decode" 100
