#!/bin/sh
# The Debian package is lintian-clean: no errors, no warnings. Given a build
# directory, it packs the package there with cpack first.
#   cmake/checks/lintian_clean.sh PACKAGE.deb | BUILD_DIR
# Exit 77 (skipped) without lintian or dpkg-deb.
for tool in lintian dpkg-deb; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed"; exit 77; }
done
case $1 in
  *.deb) exec lintian --fail-on error,warning "$1" ;;
esac
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cpack -G DEB --config "$1/CPackConfig.cmake" -B "$dir" > "$dir/cpack.log" 2>&1 ||
  { cat "$dir/cpack.log"; exit 1; }
lintian --fail-on error,warning "$dir"/synmir_*.deb
