#!/usr/bin/env bash
# A fuzzing campaign: every target (or those named) runs for SECONDS on a
# working corpus that starts from its seeds, all targets at once. Prints one
# line of figures a target; a finding leaves its input as WORK/NAME-crash-*.
# Usage: tests/fuzz/campaign.sh BUILD_DIR WORK_DIR SECONDS [target...]
set -uo pipefail
build=$(realpath "$1"); work=$(realpath -m "$2"); seconds=$3; shift 3
source_dir=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for binary in "$build"/fuzz_*; do targets+=("$(basename "$binary" | sed 's/^fuzz_//')"); done
fi
mkdir -p "$work"
for target in "${targets[@]}"; do
  rm -rf "${work:?}/$target"; mkdir -p "$work/$target"
  ( cd "$work" && "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/$target-" "$work/$target" \
      "$source_dir/corpus/$target" >"$work/$target.log" 2>&1 ) &
done
wait
printf '%-14s %12s %8s %8s %8s %6s %s\n' target executions seconds exec/s corpus cov result
for target in "${targets[@]}"; do
  log="$work/$target.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | sed 's/cov: //')
  files=$(find "$work/$target" -type f | wc -l)
  if compgen -G "$work/$target-crash-*" >/dev/null || compgen -G "$work/$target-leak-*" >/dev/null ||
     compgen -G "$work/$target-timeout-*" >/dev/null || compgen -G "$work/$target-oom-*" >/dev/null; then
    result=FINDING
  else
    result=clean
  fi
  printf '%-14s %12s %8s %8s %8s %6s %s\n' "$target" "${runs:-?}" "$seconds" "${rate:-?}" "$files" "${cov:-?}" "$result"
done
