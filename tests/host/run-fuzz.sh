#!/usr/bin/env bash
# Bounded run of a libFuzzer program: replays the committed corpus (hand-made lines and every
# input that once failed) plus the packer's manifest, then tries RUNS mutated inputs.
# usage: run-fuzz.sh FUZZER CORPUS_DIR RUNS
set -euo pipefail
fuzzer=$1 corpus=$2 runs=$3
if [ ! -x "$fuzzer" ]; then
  echo "SKIP: $fuzzer was not built (clang++ missing)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/new" "$work/built"
if [ -n "${WAVELO_PAYLOAD_MANIFEST:-}" ] && [ -f "$WAVELO_PAYLOAD_MANIFEST" ]; then
  cp "$WAVELO_PAYLOAD_MANIFEST" "$work/built/packer-output"
fi
# New inputs go to the scratch directory; the committed corpus stays as it is. Standard output
# (the parser's trace line for every input) is closed; crash reports go to standard error.
# A crashing input is written to $work as crash-*: copy it into the corpus directory.
"$fuzzer" -runs="$runs" -seed=1 -close_fd_mask=1 -max_len=4096 -timeout=10 \
  -artifact_prefix="$work/" -print_final_stats=1 \
  "$work/new" "$corpus" "$work/built" 2>"$work/log" || {
  status=$?
  tail -60 "$work/log"
  for crash in "$work"/crash-* "$work"/timeout-* "$work"/leak-*; do
    [ -f "$crash" ] && { echo "failing input (base64):"; base64 "$crash"; }
  done
  exit $status
}
grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/log" || true
