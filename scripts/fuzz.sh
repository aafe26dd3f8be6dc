#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number
# of seconds (default 20), starting from the committed seeds. New inputs go to
# a scratch corpus, so the committed one stays as it is. As many targets run
# at once as there are processors, or as LEDGER_FUZZ_JOBS says, so that each
# has a processor of its own for its time; the build takes
# CMAKE_BUILD_PARALLEL_LEVEL jobs like the test command's.
# Usage: scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
targets=("$@")
build_targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_manifest fuzz_scan_text fuzz_symbols fuzz_markdown fuzz_glob)
  build_targets=(fuzz_targets)
fi
build=${LEDGER_FUZZ_BUILD_DIR:-build-fuzz}
build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
fuzz_jobs=${LEDGER_FUZZ_JOBS:-$(nproc)}
[[ $fuzz_jobs =~ ^[1-9][0-9]*$ ]] || { echo "LEDGER_FUZZ_JOBS must be a positive count" >&2; exit 2; }
# The same configuration as the sanitizer suite's in .ci/run, so that one
# build serves both.
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLEDGER_FUZZ=ON \
  -DLEDGER_WERROR=ON >/dev/null
cmake --build "$build" -j "$build_jobs" --target "${build_targets[@]}"
artifacts=$(mktemp -d)

# run_target NAME: one fuzz run; its log and exit status go to $artifacts.
run_target() {
  local t=$1 scratch status=0
  scratch=$(mktemp -d)
  "$build/ledger/fuzz/$t" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/$t-" \
    "$scratch" "ledger/fuzz/corpus/$t" >"$artifacts/$t.log" 2>&1 || status=$?
  rm -rf "$scratch"
  echo "$status" >"$artifacts/$t.status"
}

echo "== ${targets[*]} (${seconds}s each, $fuzz_jobs at a time)"
for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= fuzz_jobs)); do wait -n || true; done
  run_target "$t" &
done
wait

status=0
for t in "${targets[@]}"; do
  echo "== $t"
  if [[ $(cat "$artifacts/$t.status") != 0 ]]; then
    echo "fuzz target $t found a fault; its log and input are in $artifacts" >&2
    tail -40 "$artifacts/$t.log" >&2
    status=1
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$artifacts/$t.log" || true
done
exit $status
