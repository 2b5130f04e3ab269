#!/bin/sh
# Without GoogleTest the program still configures and builds, with one line
# of notice; GoogleTest is hidden from a fresh build of its own.
#   cmake/checks/without_googletest.sh SOURCE_DIR VERSION
set -e
dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT
cmake -S "$1" -B "$dir" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON > "$dir/configure.log" 2>&1 ||
  { cat "$dir/configure.log"; exit 1; }
notices=$(grep -c "GoogleTest not found" "$dir/configure.log") || true
[ "$notices" = 1 ] || { echo "expected one notice:"; cat "$dir/configure.log"; exit 1; }
! grep -qi "error" "$dir/configure.log" || { cat "$dir/configure.log"; exit 1; }
if cmake --build "$dir" --target help | grep -q "synmir_tests"; then echo "tests still built"; exit 1; fi
cmake --build "$dir" --target synmir -j 4 > "$dir/build.log" 2>&1 || { cat "$dir/build.log"; exit 1; }
"$dir/synmir" --version | grep -q "^Synmir v$2\."
