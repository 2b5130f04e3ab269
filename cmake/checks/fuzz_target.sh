#!/bin/sh
# Runs a fuzz target a fixed number of times on its committed seeds, from a
# fresh corpus directory each run so that the seeds stay as committed.
#   cmake/checks/fuzz_target.sh TARGET RUNS CORPUS_DIR SEEDS_DIR
rm -rf "$3" && mkdir -p "$3" || exit 1
exec "$1" -runs="$2" -seed=1 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$3"- "$3" "$4"
