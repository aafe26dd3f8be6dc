#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number
# of seconds (default 20), starting from the committed seeds. New inputs go to
# a scratch corpus, so the committed one stays as it is.
# Usage: scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(fuzz_manifest fuzz_scan_text fuzz_symbols fuzz_markdown fuzz_glob)
build=${LEDGER_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLEDGER_FUZZ=ON \
  -DLEDGER_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
artifacts=$(mktemp -d)
status=0
for t in "${targets[@]}"; do
  scratch=$(mktemp -d)
  log="$artifacts/$t.log"
  echo "== $t (${seconds}s)"
  if ! "$build/ledger/fuzz/$t" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/$t-" \
      "$scratch" "ledger/fuzz/corpus/$t" >"$log" 2>&1; then
    echo "fuzz target $t found a fault; its log and input are in $artifacts" >&2
    tail -40 "$log" >&2
    status=1
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
  rm -rf "$scratch"
done
exit $status
