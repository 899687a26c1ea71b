#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets (the `fuzz` preset: clang with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs them against the corpus kept in
# tests/fuzz/corpus/<target>/.
#   tools/fuzz.sh smoke [seconds]   short bounded run of every target (the test command runs this)
#   tools/fuzz.sh long  [seconds]   longer run; new interesting inputs are merged into the corpus
# A crash leaves its input in build/fuzz/findings/<target>/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-smoke}
case "$mode" in
  smoke) seconds=${2:-10} ;;
  long) seconds=${2:-300} ;;
  *) echo "usage: $0 smoke|long [seconds]" >&2; exit 2 ;;
esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel 2

status=0
for exe in build/fuzz/tests/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  corpus=tests/fuzz/corpus/$name
  work=build/fuzz/work/$name
  findings=build/fuzz/findings/$name
  mkdir -p "$corpus" "$work" "$findings"
  log=build/fuzz/$name.log
  # New inputs go to the work folder; the committed corpus is only read here.
  if ! "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$work" "$corpus" >"$log" 2>&1; then
    echo "$name: FAILED (see $log; input in $findings/)"
    tail -n 30 "$log"
    status=1
    continue
  fi
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' || echo '?')
  echo "$name: ok, $runs executions in ${seconds}s"
  if [ "$mode" = long ]; then
    "$exe" -merge=1 "$corpus" "$work" >>"$log" 2>&1
  fi
done
exit $status
