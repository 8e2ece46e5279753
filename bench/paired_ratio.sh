#!/bin/sh
# Times our command against a peer's as whole processes: one warm-up run of each, then
# PAIRS pairs, the order alternating from pair to pair (ours first, then the peer first), so
# that both see the same machine. Prints, for wall time and CPU time (user + system), the
# median of the paired ratios peer/ours and their range (above 1: ours is faster), each
# side's median seconds, and the peak memory of each (median, KB).
# Each command runs under sh -c with its output thrown away (timed_run.py: wall and CPU time
# to the microsecond, peak memory by GNU time); a failing run stops the script.
# Usage: paired_ratio.sh <label> <pairs> '<our command>' '<peer command>'
set -e
LABEL=${1:?label}
PAIRS=${2:?pairs}
OURS=${3:?our command}
PEER=${4:?peer command}
HERE=$(cd "$(dirname "$0")" && pwd)
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# One timed run: "wall cpu kb" appended to $2.
run() {
  if ! python3 "$HERE/timed_run.py" "$2" "$TMP/err" "$1"; then
    echo "$LABEL: the command failed: $1" >&2
    cat "$TMP/err" >&2
    exit 1
  fi
}

run "$OURS" "$TMP/warm"
run "$PEER" "$TMP/warm"
i=1
while [ "$i" -le "$PAIRS" ]; do
  if [ $((i % 2)) -eq 1 ]; then
    run "$OURS" "$TMP/ours"; run "$PEER" "$TMP/peer"
  else
    run "$PEER" "$TMP/peer"; run "$OURS" "$TMP/ours"
  fi
  i=$((i + 1))
done

# Median, min and max of a column of numbers.
stats() { sort -g | awk -v f="${1:-%.2f}" '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf f " " f " " f, m, v[1], v[NR] }'; }
# Ratios peer/ours of a column, pair by pair (times are to the microsecond).
ratios() { paste -d' ' "$TMP/ours" "$TMP/peer" | awk -v c="$1" '{ o = $c; p = $(c + 3); if (o < 1e-6) o = 1e-6; print p / o }'; }
set -- $(ratios 1 | stats)
WALL="$1x ($2-$3)"
set -- $(ratios 2 | stats)
CPU="$1x ($2-$3)"
OW=$(awk '{ print $1 }' "$TMP/ours" | stats %.3f | cut -d' ' -f1)
PW=$(awk '{ print $1 }' "$TMP/peer" | stats %.3f | cut -d' ' -f1)
OC=$(awk '{ print $2 }' "$TMP/ours" | stats %.3f | cut -d' ' -f1)
PC=$(awk '{ print $2 }' "$TMP/peer" | stats %.3f | cut -d' ' -f1)
OM=$(awk '{ print $3 }' "$TMP/ours" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
PM=$(awk '{ print $3 }' "$TMP/peer" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
printf '%-44s wall %-18s cpu %-18s ours %ss/%ss cpu %sKB, peer %ss/%ss cpu %sKB, %s pairs\n' \
  "$LABEL" "$WALL" "$CPU" "$OW" "$OC" "$OM" "$PW" "$PC" "$PM" "$PAIRS"
