#!/bin/sh
# Runs the Windows program under Wine and the Linux program side by side on
# the same small trees, step by step, and fails where their exit codes,
# standard output, console text or resulting trees differ.
#   cmake/wine_smoke.sh SOURCE_DIR LINUX_SYNMIR [SYNMIR_EXE]
# Without SYNMIR_EXE it cross-builds one from SOURCE_DIR. Exit 77 (skipped)
# where Wine or the cross compiler is missing.
set -u
source_dir=$1
linux=$2
windows=${3:-}
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || { echo "no $wine"; exit 77; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

if [ -z "$windows" ]; then
  command -v x86_64-w64-mingw32-g++-posix > /dev/null 2>&1 || { echo "no MinGW-w64"; exit 77; }
  cmake -S "$source_dir" -B "$work/build-win" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-mingw64.cmake" > "$work/build.log" 2>&1 &&
    cmake --build "$work/build-win" --target synmir -j 4 >> "$work/build.log" 2>&1 ||
    { cat "$work/build.log"; exit 1; }
  windows=$work/build-win/synmir.exe
fi

# Wine makes a prefix only inside a directory of the user's own; making one
# takes a few seconds, so it is kept between runs.
if [ -z "${SYNMIR_WINEPREFIX:-}" ]; then
  home="${TMPDIR:-/tmp}/synmir-wine-$(id -u)"
  mkdir -p "$home" || exit 1
  SYNMIR_WINEPREFIX=$home/prefix
fi
export WINEPREFIX="$SYNMIR_WINEPREFIX"
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
"$wine" "$windows" --version > /dev/null 2>&1 || { echo "synmir.exe does not start under Wine"; exit 1; }

# The same tree for each program, under names of the same length, so that
# the reports line up column for column once the name is swapped.
for side in lin win; do
  mkdir -p "$work/$side/src/sub/deeper" "$work/$side/src/empty" "$work/$side/dst"
done
make_tree() {
  printf 'hello\n' > "$1/src/a.txt"
  touch -d '2020-06-15 12:34:56' "$1/src/a.txt"
  head -c 70000 /dev/zero | tr '\0' 'z' > "$1/src/sub/big.bin"
  printf 'x' > "$1/src/sub/deeper/x.dat"
  name=$(printf 'Gr\303\274\303\237e.txt')
  printf 'gr\303\274\303\237e\n' > "$1/src/sub/$name"
  touch -d '2019-02-03 04:05:06' "$1/src/sub/big.bin" "$1/src/sub/deeper/x.dat" "$1/src/sub/$name"
}
make_tree "$work/lin"
make_tree "$work/win"

failed=0
# With strip_reasons=1 the reasons in parentheses, the system's own text on
# each, are left out of the comparison.
strip_reasons=0
run_both() {
  step=$1
  shift
  "$linux" "Z:$work/lin/src" "Z:$work/lin/dst" "$@" > "$work/lin.out" 2> "$work/lin.err"
  echo "exit $?" >> "$work/lin.out"
  "$wine" "$windows" "Z:$work/win/src" "Z:$work/win/dst" "$@" > "$work/win.out" 2> "$work/win.err"
  echo "exit $?" >> "$work/win.out"
  for stream in out err; do
    sed "s#$work/win#$work/lin#g" "$work/win.$stream" > "$work/win.$stream.same"
    if [ "$strip_reasons" = 1 ]; then
      sed -i 's/ ([^()]*)$//' "$work/lin.$stream" "$work/win.$stream.same"
    fi
    if ! cmp -s "$work/lin.$stream" "$work/win.$stream.same"; then
      echo "$step: the std$stream differs"
      diff "$work/lin.$stream" "$work/win.$stream.same"
      failed=1
    fi
  done
  for side in lin win; do
    (cd "$work/$side" && find src dst -type f -exec stat -c '%n %s %Y' {} + | sort &&
      find src dst -type f -exec md5sum {} + | sort -k2) > "$work/$side.tree"
  done
  if ! cmp -s "$work/lin.tree" "$work/win.tree"; then
    echo "$step: the trees differ"
    diff "$work/lin.tree" "$work/win.tree"
    failed=1
  fi
}

# Each step changes both trees alike, then runs both programs.
both() { for side in lin win; do (cd "$work/$side" && sh -c "$1"); done; }

run_both "a first copy" /S
run_both "nothing to do" /S
both 'printf "changed\n" > src/a.txt; touch -d "2021-01-01 00:00:00" src/a.txt; chmod a-w src/sub/big.bin'
run_both "a newer file, a read-only one" /S
both 'chmod u+w src/sub/big.bin; printf "again\n" > src/sub/big.bin; chmod a-w src/sub/big.bin'
run_both "replacing a read-only target" /S
both 'printf extra > dst/extra.txt; mkdir dst/xdir; printf back > dst/back.txt; touch -d "2022-01-01" dst/back.txt'
run_both "the list alone" /S /L
run_both "both ways" /S /E
run_both "extra files deleted" /S /D
both 'rm dst/sub/deeper/x.dat; mkdir dst/sub/deeper/x.dat; touch src/sub/deeper/x.dat'
strip_reasons=1
run_both "a directory in a file's place" /S
# A link back to its own parent: the walk ends. Wine shows a Unix link as
# what it leads to, not as a link, so only a one-way run compares alike.
both 'ln -s .. src/sub/up'
run_both "a link back to its parent" /S
[ "$failed" = 0 ] && echo "synmir.exe under Wine and the Linux build agree"
exit $failed
