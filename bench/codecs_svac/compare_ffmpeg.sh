#!/usr/bin/env bash
# 1080p SVAC streams of the test-side writer (VLC and arithmetic coding, 8 and 10 bits)
# decoded by our decoder on one thread, beside FFmpeg's H.264 decoder on x264 streams of
# the same size, group and bit rate (x264's streams are brought to within 3% of ours):
#  - intra-only rows ("vlc-8bit" ...) against the plain-C decoder:
#      ffmpeg -threads 1 -cpuflags "$cpu" -benchmark -i in.h264 -f null -
#  - IPPP and IBBP rows with ten-picture groups ("ippp-vlc-8bit/0", ".../80" for feature
#    words 0 and 0x80) against the decoder at the same instruction set (x264 with
#    keyint=10 and -bf 0 or 2):
#      ffmpeg -threads 1 -cpuflags mmx+mmxext+sse+sse2+sse3+ssse3 -benchmark -i in.h264 -f null -
#  - two-layer IPPP and IBBP rows ("ippp-2layer-vlc-8bit/0" ...: 960x544 base plus
#    1920x1088 enhancement, a frame being one picture of each layer, the bytes of both)
#    against the same decoder on x264 streams at the enhancement size, the same group and
#    the two layers' bit rate. These rows also give a figure at equal work: FFmpeg decoding
#    a 1920x1080 x264 stream at four fifths of the bytes and a 960x540 one at a fifth (the
#    writer's macroblocks are alike in both layers, so its bytes split by macroblock count:
#    8,160 to 2,040), the two decoding times added, against the same rounds of ours.
# Each row's rounds alternate: one round of ours, one run of FFmpeg, so that a change in the
# host's speed while the script runs touches both sides alike; each side reports the median
# of its rounds, and the ratio is that of the medians.
#   compare_ffmpeg.sh <build dir> [frames] [rounds] [row substring]   (frames: a multiple of 10)
set -euo pipefail
build=${1:?build dir}
frames=${2:-60}
rounds=${3:-5}
filter=${4:-}
bench=$(find "$build" -name bench_svac_decode -type f | head -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One round of every row first: the rows, their bytes per frame and the decoder's checks.
"$bench" "$frames" "$filter" 1 > "$work/ours.txt"
median() {
    mapfile -t sorted < <(printf '%s\n' "$@" | sort -g)
    local n=${#sorted[@]}
    if ((n % 2)); then
        echo "${sorted[n / 2]}"
    else
        echo "(${sorted[n / 2 - 1]} + ${sorted[n / 2]}) / 2" | bc -l
    fi
}
while read -r name _ _ bytes _; do
    case $name in
        vlc-* | *-vlc-*) cabac=0 ;;
        *) cabac=1 ;;
    esac
    case $name in
        ippp-*) gop="keyint=10:min-keyint=10:scenecut=0"; bf=0; cpu=mmx+mmxext+sse+sse2+sse3+ssse3 ;;
        ibbp-*) gop="keyint=10:min-keyint=10:scenecut=0:b-adapt=0"; bf=2; cpu=mmx+mmxext+sse+sse2+sse3+ssse3 ;;
        *) gop="keyint=1"; bf=0; cpu=0 ;;
    esac
    case $name in
        *10bit*) pix=yuv420p10le; profile=high10 ;;
        *) pix=yuv420p; profile=high ;;
    esac
    # x264's rate control lands below the asked rate on these short groups: the target is
    # scaled by what it missed until the stream is within 3% of the asked bytes (at most
    # four tries).
    x264() { # x264 <out> <size> <bytes per frame>
        local want=$(($3 * frames)) rate=$(($3 * 8 * 25)) try size off
        for ((try = 0; try < 4; ++try)); do
            ffmpeg -nostdin -y -v error -f lavfi -i "testsrc2=size=$2:rate=25" -frames:v "$frames" \
                   -c:v libx264 -pix_fmt "$pix" -profile:v "$profile" -b:v "$rate" -maxrate "$rate" \
                   -bufsize "$((rate / 5))" -bf "$bf" -x264-params "$gop:cabac=$cabac" -f h264 "$1"
            size=$(stat -c %s "$1")
            off=$(((size - want) * 100 / want))
            ((off >= -3 && off <= 3)) && break
            rate=$((rate * want / size))
        done
    }
    ffrate() { # ffrate <file>: frames per second of user time
        local utime
        utime=$(ffmpeg -nostdin -threads 1 -cpuflags "$cpu" -benchmark -i "$1" -f null - 2>&1 |
                sed -n 's/.*utime=\([0-9.]*\)s.*/\1/p')
        echo "$frames / $utime" | bc -l
    }
    x264 "$work/in.h264" 1920x1080 "$bytes"
    size=$(stat -c %s "$work/in.h264")
    two=0
    case $name in
        *2layer*)
            two=1
            x264 "$work/enh.h264" 1920x1080 $((bytes * 4 / 5))
            x264 "$work/base.h264" 960x540 $((bytes / 5))
            ;;
    esac
    # Our rounds and FFmpeg's runs taken in turn; the median of each side, with the spread.
    ours=()
    rates=()
    equal=()
    for ((r = 0; r < rounds; ++r)); do
        ours+=("$("$bench" "$frames" "=$name" 1 | awk -v n="$name" '$1 == n { print $2 }')")
        rates+=("$(ffrate "$work/in.h264")")
        if ((two)); then
            # Both streams' frames in the time of the two: 1 / (1 / a + 1 / b).
            a=$(ffrate "$work/enh.h264")
            b=$(ffrate "$work/base.h264")
            equal+=("$(echo "1 / (1 / $a + 1 / $b)" | bc -l)")
        fi
    done
    fps=$(median "${ours[@]}")
    theirs=$(median "${rates[@]}")
    lo=$(printf '%s\n' "${rates[@]}" | sort -g | head -1)
    hi=$(printf '%s\n' "${rates[@]}" | sort -g | tail -1)
    olo=$(printf '%s\n' "${ours[@]}" | sort -g | head -1)
    ohi=$(printf '%s\n' "${ours[@]}" | sort -g | tail -1)
    printf '%-24s ours %7.2f fps (%7d bytes/frame, %.2f..%.2f)   ffmpeg h264 %7.2f fps (%7d bytes/frame, %.2f..%.2f)   ratio %.2f\n' \
           "$name" "$fps" "$bytes" "$olo" "$ohi" "$theirs" "$((size / frames))" "$lo" "$hi" \
           "$(echo "$fps / $theirs" | bc -l)"
    if ((two)); then
        eq=$(median "${equal[@]}")
        printf '%-24s at equal work: ffmpeg h264 %7.2f fps (1080p at 4/5 of the bytes + 540p at 1/5, %.2f..%.2f)   ratio %.2f\n' \
               "$name" "$eq" "$(printf '%s\n' "${equal[@]}" | sort -g | head -1)" \
               "$(printf '%s\n' "${equal[@]}" | sort -g | tail -1)" "$(echo "$fps / $eq" | bc -l)"
    fi
done < "$work/ours.txt"
