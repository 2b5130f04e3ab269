#!/bin/sh
# The build's and the tests' shell scripts pass shellcheck at warning level:
# these checks, the Wine checks, the DOS suites and CI's script. Scripts they
# source are followed from each script's own directory.
#   cmake/checks/shellcheck.sh SOURCE_DIR
# Exit 77 (skipped) without shellcheck.
command -v shellcheck >/dev/null 2>&1 || { echo "shellcheck is not installed"; exit 77; }
cd "$1" || exit 1
exec shellcheck -x -P SCRIPTDIR -S warning cmake/*.sh cmake/checks/*.sh tests/dos/*.sh .ci/run
