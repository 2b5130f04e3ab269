#!/bin/sh
# The manual page renders without a warning and names the program's version.
#   cmake/checks/manual_renders.sh PAGE VERSION
# Exit 77 (skipped) without groff.
command -v groff >/dev/null 2>&1 || { echo "groff is not installed"; exit 77; }
grep -q "^\.TH SYNMIR 1 .* \"Synmir $2\"" "$1" || { echo "$1: not the page of version $2"; exit 1; }
warnings=$(groff -man -ww -z "$1" 2>&1) || { printf '%s\n' "$warnings"; exit 1; }
[ -z "$warnings" ] || { printf '%s\n' "$warnings"; exit 1; }
