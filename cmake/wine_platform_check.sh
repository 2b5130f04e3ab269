#!/bin/sh
# Cross-builds one check of the Windows file services, tests/windows/NAME.cpp,
# and runs it under Wine in a directory made here, which holds sens\ab.txt,
# sens\AB.txt, sens\Cd.txt and fold\Cd.txt (names that differ only in case,
# made on the Linux side).
#   cmake/wine_platform_check.sh SOURCE_DIR NAME
# Exit 77 (skipped) where Wine or the cross compiler is missing or Wine
# cannot start.
set -u
root=$1
name=$2
compiler=x86_64-w64-mingw32-g++-posix
. "$(dirname "$0")/wine_common.sh"
wine_prepare "$root"
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

"$compiler" -std=c++20 -O1 -Wall -Wextra -static -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DSYNMIR_PLATFORM_WINDOWS \
  -I"$root" "$root/tests/windows/$name.cpp" \
  "$root/platform/windows/files.cpp" "$root/platform/windows/handles.cpp" \
  "$root/platform/windows/entry_status.cpp" "$root/platform/windows/searches.cpp" \
  "$root/platform/windows/temp_files.cpp" "$root/platform/windows/identities.cpp" \
  "$root/platform/windows/case_sensitivity.cpp" "$root/platform/windows/copy_workers.cpp" \
  "$root/platform/windows/text_conversion.cpp" "$root/platform/windows/failure_reasons.cpp" \
  "$root"/platform/*.cpp -o "$work/check.exe" > "$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }
[ -s "$work/build.log" ] && cat "$work/build.log"

mkdir -p "$work/tree/sens" "$work/tree/fold"
for entry in sens/ab.txt sens/AB.txt sens/Cd.txt fold/Cd.txt; do printf '%s\n' "$entry" > "$work/tree/$entry"; done
cd "$work/tree" && "$wine" "$work/check.exe"
