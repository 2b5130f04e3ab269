#!/bin/sh
# Runs the Windows program under Wine on drive roots. The root of a drive R:
# (a USB stick's E:\, say), mapped here to a directory of its own, is an
# ordinary target: a mirror with /S /D and a two-way run with /E work on it as
# on any directory. The system drive's root (C:, which holds the Windows
# directory) and the host's "/" (Wine's Z:) are refused under /D and /E, in
# any spelling, before anything is looked at.
#   cmake/wine_drive_root.sh SOURCE_DIR
# Exit 77 (skipped) where Wine or the cross compiler is missing.
set -u
. "$(dirname "$0")/wine_common.sh"
# A prefix of its own, as wine_contract.sh gives M:: R:'s root goes at the
# end, and no other check's directory may be taken for it once its inode is
# reused.
wine_prefix_suffix=-drive-r
wine_prepare "$1"
windows=$windows_build/synmir.exe

work=$(mktemp -d) || exit 1
drive="$WINEPREFIX/dosdevices/r:"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/docs/sub" "$work/stick/old"
printf 'a\n' > "$work/docs/a.txt"
printf 'b\n' > "$work/docs/sub/b.txt"
printf 'stale\n' > "$work/stick/stale.txt"
printf 'o\n' > "$work/stick/old/o.txt"
touch -d '2020-06-15 12:34:56' "$work/docs/a.txt" "$work/docs/sub/b.txt"

# Every entry below a directory, with a file's content.
listing() {
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r path; do
    if [ -d "$path" ]; then echo "$path dir"; else echo "$path $(md5sum < "$path" | cut -c1-32)"; fi
  done)
}

# The words of a run, from the directory that holds docs; its streams in
# run.out and run.err, its exit code in $code. A refusal that failed would
# list a whole drive: such a run is cut off.
run() {
  for attempt in 1 2; do
    (cd "$work" && timeout 300 "$wine" "$windows" "$@") > "$work/run.out" 2> "$work/run.err" < /dev/null 9>&-
    code=$?
    # synmir.exe says something whenever it ends with an error; an exit 1
    # with nothing at all on either stream is Wine failing to start it (seen
    # on a loaded machine), which a second start settles.
    if [ "$code" != 1 ] || [ -s "$work/run.out" ] || [ -s "$work/run.err" ] || [ "$attempt" = 2 ]; then
      break
    fi
  done
}

# The prefix is the user's, so a run from another tree waits for the drive.
(
  flock 9
  failed=0
  rm -f "$drive"
  ln -s "$work/stick" "$drive" || exit 1

  run docs 'R:\' /S /D
  if [ "$code" != 0 ] || [ "$(listing "$work/stick")" != "$(listing "$work/docs")" ]; then
    echo "a mirror onto R:\\ (exit $code) did not make the drive a copy of docs:"
    listing "$work/stick"
    cat "$work/run.out" "$work/run.err"
    failed=1
  fi

  printf 'from the stick\n' > "$work/stick/new.txt"
  printf 'from docs\n' > "$work/docs/sub/c.txt"
  run docs 'R:' /S /E
  if [ "$code" != 0 ] || [ ! -f "$work/docs/new.txt" ] || [ ! -f "$work/stick/sub/c.txt" ]; then
    echo "a two-way run with R: (exit $code) did not copy both ways:"
    cat "$work/run.out" "$work/run.err"
    failed=1
  fi

  # Under /L, so that a refusal that failed would change nothing. A root
  # given as a source must hold a file (a DOS quirk kept: it is tested for a
  # matching file, not for itself), and the drive C: of this prefix holds
  # only directories.
  printf 'probe\n' > "$WINEPREFIX/drive_c/synmir-drive-root.txt"
  # source | destination | switches | the root the refusal names
  while IFS='|' read -r source destination switches named; do
    [ -n "$named" ] || continue
    # The switches are split at spaces.
    # shellcheck disable=SC2086
    run "$source" "$destination" $switches /L
    if [ "$code" = 0 ] || ! grep -qF "Refusing to work on the root directory $named" "$work/run.err"; then
      echo "synmir.exe $source $destination $switches did not refuse $named (exit $code):"
      cat "$work/run.err"
      failed=1
    fi
  done << 'TABLE'
docs|C:\|/S /D|C:\
docs|c:/|/S /D|c:/
docs|C:\windows\..|/S /D|C:\windows\..
docs|\\?\C:\|/S /D|C:\
docs|C:|/S /D|C:
docs|C:\|/E|C:\
C:\|docs|/S /E|C:\
docs|Z:\|/S /D|Z:\
docs|Z:|/S /D|Z:
docs|Z:\tmp\..|/E|Z:\tmp\..
TABLE
  rm -f "$drive" "$WINEPREFIX/drive_c/synmir-drive-root.txt"
  exit $failed
) 9> "$wine_home/drive-r.lock"
result=$?
[ "$result" = 0 ] && echo "drive roots are ordinary targets under Wine; the system drive's root and the host's are refused"
exit $result
