#!/bin/sh
# Runs the file-services contract cases on the Windows services under Wine:
# synmir_windows_tests.exe on a drive M: mapped to a directory of its own.
#   cmake/wine_contract.sh SOURCE_DIR
# Exit 77 (skipped) where Wine or the cross compiler is missing.
set -u
. "$(dirname "$0")/wine_common.sh"
# A prefix of its own: Wine maps any directory that has the inode of a drive
# root it read in the last second to that drive, so once M:'s root is gone
# and its inode is reused, a program of another check in the same prefix
# could see a directory of its own as "M:\" and take it for a link.
wine_prefix_suffix=-drive-m
wine_prepare "$1"
[ -f "$windows_build/synmir_windows_tests.exe" ] ||
  wine_skip "no synmir_windows_tests.exe: GoogleTest's sources (Debian: googletest) are not there"

work=$(mktemp -d) || exit 1
drive="$WINEPREFIX/dosdevices/m:"
trap 'rm -rf "$work"' EXIT
mkdir "$work/m"
# Wine's drives are the links in dosdevices; the cases take the root of M:
# to hold nothing but their own directory. The prefix is the user's, so a
# run from another tree waits for the drive.
(
  flock 9
  rm -f "$drive"
  ln -s "$work/m" "$drive" || exit 1
  SYNMIR_CONTRACT_DRIVE=1 "$wine" "$windows_build/synmir_windows_tests.exe" --gtest_brief=1 9>&-
  result=$?
  rm -f "$drive"
  exit $result
) 9> "$wine_home/drive-m.lock"
