#!/bin/sh
# Makes 20 s of speech (espeak-ng, sox), encodes it with ffmpeg (G.723.1 at 6.3 kbit/s)
# and bcg729 (G.729), and runs bench_speech on both streams.
#   bench/codecs_audio/run.sh <build folder> [rounds]
set -e
build=${1:?build folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
text="The quick brown fox jumps over the lazy dog. Seven silver swans swam silently seaward."
espeak-ng -v en -s 150 -w "$work/sp.wav" "$text $text $text $text"
sox -D "$work/sp.wav" -r 8000 -c 1 -b 16 -e signed-integer -t raw "$work/sp.raw"
ffmpeg -v error -f s16le -ar 8000 -ac 1 -i "$work/sp.raw" -c:a g723_1 -b:a 6.3k -f g723_1 "$work/sp.tco"
"$build/bin/bench_speech" --encode-g729 "$work/sp.raw" "$work/sp.g729"
"$build/bin/bench_speech" "$work/sp.tco" "$work/sp.g729" "${2:-15}"
