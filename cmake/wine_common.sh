# shellcheck shell=sh
# What the checks under Wine share, sourced by them after `set -u`:
#   wine_prepare SOURCE_DIR
# skips (exit 77, with a notice) where Wine or MinGW-w64 is missing or Wine
# cannot start; else cross-builds the Windows programs once (the build is
# kept per user and source tree, so a later run only rebuilds what changed,
# and checks running at once share it under a lock), makes the user's Wine
# prefix the first time and keeps one wineserver up across the check's runs.
# It sets windows_build (the directory of synmir.exe and the test programs),
# and exports WINEPREFIX and WINEDEBUG; run programs with "$wine".
# SYNMIR_WINE names another wine64, SYNMIR_WINEPREFIX another prefix; a
# check that maps drives of its own sets wine_prefix_suffix first (see
# wine_contract.sh).
wine=${SYNMIR_WINE:-/usr/lib/wine/wine64}
wineserver=${SYNMIR_WINESERVER:-$(dirname "$wine")/wineserver}

wine_skip() {
  echo "SKIPPED: $1: the Windows build is not checked here"
  exit 77
}

wine_prepare() {
  [ -x "$wine" ] || wine_skip "no $wine (Debian: wine64)"
  command -v x86_64-w64-mingw32-g++-posix > /dev/null 2>&1 ||
    wine_skip "no x86_64-w64-mingw32-g++-posix (Debian: g++-mingw-w64-x86-64-posix)"
  command -v flock > /dev/null 2>&1 || wine_skip "no flock (Debian: util-linux)"
  # Wine makes a prefix only inside a directory of the user's own.
  wine_home="${TMPDIR:-/tmp}/synmir-wine-$(id -u)"
  mkdir -p "$wine_home" || exit 1
  [ -O "$wine_home" ] || { echo "$wine_home belongs to another user"; exit 1; }
  tree_key=$(printf '%s' "$1" | md5sum | cut -c1-12)
  windows_build=$wine_home/build-$tree_key
  (
    flock 9
    if [ ! -f "$windows_build/CMakeCache.txt" ]; then
      cmake -S "$1" -B "$windows_build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$1/cmake/toolchain-mingw64.cmake" > "$wine_home/build-$tree_key.log" 2>&1 ||
        { cat "$wine_home/build-$tree_key.log"; rm -rf "$windows_build"; exit 1; }
    fi
    cmake --build "$windows_build" -j 6 > "$wine_home/build-$tree_key.log" 2>&1 ||
      { cat "$wine_home/build-$tree_key.log"; exit 1; }
  ) 9> "$wine_home/build.lock" || exit 1

  export WINEPREFIX="${SYNMIR_WINEPREFIX:-$wine_home/prefix}${wine_prefix_suffix:-}"
  export WINEDEBUG=-all
  # Wine reads Linux names in the locale's character set: UTF-8, as the
  # Linux build reads them, whatever locale (or none) the check inherits.
  export LC_ALL=C.UTF-8
  unset DISPLAY WAYLAND_DISPLAY
  # A first start makes the prefix (some seconds); one wineserver then
  # serves every run, and goes a while after the last.
  (
    flock 9
    # Not the lock to Wine: the wineserver it starts would hold it.
    "$wine" "$windows_build/synmir.exe" --version > "$WINEPREFIX.log" 2>&1 9>&-
  ) 9> "$WINEPREFIX.lock" || { cat "$WINEPREFIX.log"; wine_skip "Wine cannot start synmir.exe"; }
  "$wineserver" -p30 > /dev/null 2>&1 || true
}

# wine_text_lines FILE: true when every line of FILE ends in CR LF, the last
# one too, as synmir.exe ends its console's lines in a file or a pipe; the
# file is then left with "\n" alone, to compare with the Linux build's.
wine_text_lines() {
  awk '!/\r$/ { open = 1 } END { exit open }' "$1" || return 1
  tr -d '\r' < "$1" > "$1.lf" && mv "$1.lf" "$1"
}
