#!/usr/bin/env bash
# Builds a small sample tree in a temporary directory and synchronises it:
# a first mirror, a re-run that finds nothing to do, a change mirrored with
# /D, and a two-way run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
synmir="$here/build/synmir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir -p docs/letters docs/reports
echo "Dear Ann," > docs/letters/ann.txt
echo "Dear Bob," > docs/letters/bob.txt
echo "Q1 figures" > docs/reports/q1.txt
echo "notes" > docs/readme.txt

echo "### synmir docs backup /S /V   (first mirror)"
"$synmir" docs backup /S /V || true
echo
echo "### synmir docs backup /S /V   (again: nothing to do)"
"$synmir" docs backup /S /V || true
echo
echo "### change one file, delete another, then mirror with /D"
sleep 2
echo "Q1 figures, revised" > docs/reports/q1.txt
rm docs/letters/bob.txt
"$synmir" docs backup /S /D /V || true
echo
echo "### a file made on the other side, then a two-way run (/E)"
echo "from the backup side" > backup/letters/cyd.txt
"$synmir" docs backup /E /S /V || true
echo
echo "### both trees now hold:"
(cd docs && find . -type f | sort)
