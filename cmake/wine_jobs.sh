#!/bin/sh
# Runs the Windows program under Wine with SYNMIR_JOBS=1 (every copy made by
# the walk) and SYNMIR_JOBS=8 (new files copied on workers) on the same trees
# of a few hundred files, case by case, and fails where their exit codes,
# standard output, console text or resulting trees differ, or where a copy's
# temporary file is left behind.
#   cmake/wine_jobs.sh SOURCE_DIR [SYNMIR_EXE]
# Without SYNMIR_EXE it takes the one cmake/wine_common.sh builds. Exit 77
# (skipped) where Wine or the cross compiler is missing or Wine cannot start.
set -u
. "$(dirname "$0")/wine_common.sh"
wine_prepare "$1"
windows=${2:-$windows_build/synmir.exe}
holder=$windows_build/synmir_hold_file.exe
work=$(mktemp -d) || exit 1
trap 'exec 8>&-; rm -rf "$work"' EXIT

stored_bits=1
touch "$work/probe"
setfattr -n user.DOSATTRIB -v '"0x2"' "$work/probe" 2> /dev/null || {
  stored_bits=0
  echo "NOTICE: no user extended attributes in $work: the case of hidden and system sources is left out"
}

# 320 files in six directories, of many sizes and two stamps, made once:
# every case starts from a copy of it.
mkdir -p "$work/tree/src/a" "$work/tree/src/b" "$work/tree/src/c" "$work/tree/src/d/e/f" "$work/tree/src/empty"
head -c 3000000 /dev/urandom > "$work/noise"
n=0
for dir in a b c d d/e d/e/f; do
  i=0
  while [ $i -lt 50 ]; do
    n=$((n + 1))
    dd if="$work/noise" of="$work/tree/src/$dir/f$i.bin" bs=1 skip=$((n * 7)) count=$(((n * 797) % 20000)) 2> /dev/null
    i=$((i + 1))
  done
done
printf 'gr\303\274\303\237e\n' > "$work/tree/src/a/$(printf 'Gr\303\274\303\237e.txt')"
cp "$work/noise" "$work/tree/src/b/large.bin"
find "$work/tree/src" -type f -name 'f1*' -exec touch -d '2019-02-03 04:05:06' {} +
find "$work/tree/src" -type f ! -name 'f1*' -exec touch -d '2020-06-15 12:34:56' {} +
rm "$work/noise"

# Every entry below a side, as cmake/wine_smoke.sh takes it.
snapshot() {
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r path; do
    bits=$(getfattr --only-values -n user.DOSATTRIB "$path" 2> /dev/null) || bits=0
    bits=$(( ${bits:-0} & 6 ))
    if [ -d "$path" ]; then
      echo "$path dir hs=$bits"
    else
      writable=w
      [ -w "$path" ] || [ "$(stat -c %A "$path" | cut -c3)" = w ] || writable=-
      echo "$path $(stat -c '%s %.7Y' "$path") $(md5sum < "$path" | cut -c1-32) hs=$bits $writable"
    fi
  done)
}

failed=0
ran=0
# compare NAME: the two sides' results after a case, jobs1 against jobs8.
compare() {
  for stream in out err; do
    if ! cmp -s "$work/jobs1.$stream" "$work/jobs8.$stream"; then
      echo "$1: the std$stream differs (< SYNMIR_JOBS=1, > SYNMIR_JOBS=8)"
      diff "$work/jobs1.$stream" "$work/jobs8.$stream"
      failed=1
    fi
  done
  snapshot "$work/jobs1" > "$work/jobs1.tree"
  snapshot "$work/jobs8" > "$work/jobs8.tree"
  if ! cmp -s "$work/jobs1.tree" "$work/jobs8.tree"; then
    echo "$1: the trees differ (< SYNMIR_JOBS=1, > SYNMIR_JOBS=8)"
    diff "$work/jobs1.tree" "$work/jobs8.tree"
    failed=1
  fi
  leftovers=$(find "$work/jobs1" "$work/jobs8" -name '.~synmir-*')
  if [ -n "$leftovers" ]; then
    echo "$1: left behind: $leftovers"
    failed=1
  fi
}

# Both sides as copies of `$1`, stamps, bits and modes kept.
lay_out() {
  for jobs in 1 8; do
    chmod -R u+w "$work/jobs$jobs" 2> /dev/null
    rm -rf "${work:?}/jobs$jobs"
    cp -a "$1" "$work/jobs$jobs" || exit 1
  done
}

# One case: the setup run in a copy of the tree, both sides copied from
# that, then the program in each with the same words. Options: "bits" needs
# user attributes.
run_case() {
  name=$1 setup=$2 words=$3 options=$4
  case "$options" in *bits*) [ "$stored_bits" = 1 ] || return ;; esac
  ran=$((ran + 1))
  chmod -R u+w "$work/case" 2> /dev/null
  rm -rf "${work:?}/case"
  cp -a "$work/tree" "$work/case"
  (cd "$work/case" && sh -c "$helpers
$setup") || { echo "$name: the setup failed"; failed=1; return; }
  lay_out "$work/case"
  for jobs in 1 8; do
    # The words are split at spaces, as the table writes them.
    # shellcheck disable=SC2086
    (cd "$work/jobs$jobs" && SYNMIR_JOBS=$jobs "$wine" "$windows" $words > "$work/jobs$jobs.out" 2> "$work/jobs$jobs.err" < /dev/null)
    echo "exit $?" >> "$work/jobs$jobs.out"
  done
  compare "$name"
}

# What the setups may call: a destination as an earlier run left it; some
# files changed since, some new.
helpers='made() { cp -a src/. dst; }
changed() { made; for f in a/f3.bin c/f7.bin d/e/f/f9.bin; do printf changed >> "src/$f"; done
  touch -d "2023-03-03" src/a/f3.bin src/c/f7.bin src/d/e/f/f9.bin
  for i in 1 2 3 4 5 6 7 8 9 10 11 12; do printf "new %s" $i > "src/b/new$i.txt"; done
  rm dst/c/f20.bin dst/c/f21.bin; printf extra > dst/a/extra.txt; }
hidden() { setfattr -n user.DOSATTRIB -v "\"$1\"" "$2"; }'
while IFS='|' read -r name setup words options; do
  [ -n "$name" ] || continue
  run_case "$name" "$setup" "$words" "$options"
done << 'TABLE'
a first copy|:|src dst /S|
a first copy without /S|:|src\a dst|
a first copy of the text files|:|src\*.TXT dst /S|
changed and new files, extra ones deleted|changed|src dst /S /D|
both ways, new files on each side|changed; for i in 1 2 3 4 5 6; do printf back > "dst/c/back$i.txt"; done|src dst /S /E|
read-only sources|chmod a-w src/a/f4.bin src/c/f5.bin src/d/f6.bin|src dst /S|
hidden and system sources|hidden 0x2 src/a/f4.bin; hidden 0x4 src/c/f5.bin; hidden 0x6 src/d/e/f8.bin|src dst /S|bits
a target name held by a file and by a directory|mkdir -p dst/c dst/d; printf f > dst/b; mkdir dst/c/f5.bin; printf x > dst/d/e|src dst /S|
two walks from a command file|printf 'src dst1 /S\nsrc\\d dst2 /S\n' > cmds|@cmds|
a list alone|:|src dst /S /L|
TABLE

# A failure on the way: another program holds a source open without
# sharing it. Each run reports it with the system's reason, leaves no
# temporary file, and copies the rest.
held_run() {
  jobs=$1
  rm -f "$work/hold.in" "$work/hold.out"
  mkfifo "$work/hold.in"
  (cd "$work/jobs$jobs" && "$wine" "$holder" 'src\c\f11.bin' < "$work/hold.in" > "$work/hold.out" 2>&1) &
  holding=$!
  exec 8> "$work/hold.in"
  # Until the holder has the file (a start of Wine, not a measured time).
  tries=0
  until grep -q held "$work/hold.out" 2> /dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -gt 600 ] || ! kill -0 "$holding" 2> /dev/null; then
      echo "a source in use: the holder did not start:"; cat "$work/hold.out"; failed=1
      exec 8>&-; wait "$holding"; return 1
    fi
    sleep 0.1
  done
  # Not the holder's input to this run: a wineserver it started would keep
  # it open, and the holder would never end.
  (cd "$work/jobs$jobs" && SYNMIR_JOBS=$jobs "$wine" "$windows" src dst /S > "$work/jobs$jobs.out" 2> "$work/jobs$jobs.err" < /dev/null 8>&-)
  echo "exit $?" >> "$work/jobs$jobs.out"
  exec 8>&-
  wait "$holding"
}
if [ ! -f "$holder" ]; then
  echo "NOTICE: no $holder (built with the Windows tests): the case of a source in use is left out"
else
  ran=$((ran + 1))
  lay_out "$work/tree"
  if held_run 1 && held_run 8; then
    compare "a source in use"
    grep -q "^exit 1$" "$work/jobs8.out" || { echo "a source in use: not exit 1"; failed=1; }
    grep -q 'f11.bin.*(.*)' "$work/jobs8.err" || { echo "a source in use: no error with a reason"; failed=1; }
    [ -f "$work/jobs8/dst/c/f12.bin" ] || { echo "a source in use: the other files were not copied"; failed=1; }
  fi
fi

[ "$failed" = 0 ] && echo "synmir.exe under Wine copies alike with SYNMIR_JOBS=1 and SYNMIR_JOBS=8 ($ran cases)"
exit $failed
