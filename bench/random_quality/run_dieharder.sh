#!/bin/sh
# Runs a bounded subset of dieharder (birthdays, parking lot, runs, STS
# monobit, STS runs: about half a minute a generator) on each generator's raw
# 32-bit words, read from random_words on standard input (-g 200).
#
#   sh bench/random_quality/run_dieharder.sh BUILD_DIR [GENERATOR...]
#
# BUILD_DIR is a host-backend build (build/host); without generators, all of them.
set -eu
words="$1/bench/random_quality/random_words"
shift
[ $# -gt 0 ] || set -- dpr32 dpr64 fill32 fill64 minstd mt19937 curand-xorwow curand-philox
for g in "$@"; do
  for d in 0 10 15 100 101; do
    "$words" "$g" 15 | dieharder -g 200 -d "$d" -S 1 2>/dev/null |
      awk -v g="$g" -F'|' '/\|  *(PASSED|WEAK|FAILED) *$/ { gsub(/ /, ""); print g "|" $1 "|" $2 "|" $5 "|" $6 }'
  done
done
