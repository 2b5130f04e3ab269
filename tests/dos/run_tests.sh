#!/usr/bin/env bash
# Tests of SYNMIR.EXE in DOSBox, headless: each case lays out a small tree in
# a temporary directory, mounts it as C:, runs a generated batch file and then
# compares what DOS left: files, standard output redirected inside DOS, the
# exit code (through an "if errorlevel" chain) and the console as SCRDUMP.EXE
# read it back from video memory.
#
#   tests/dos/run_tests.sh [dos-build-dir]   (default build-dos, built first)
#
# The host build (build/synmir) runs the same commands, and the screen, the
# standard output and the trees must come out as the host's. KEEP=1 keeps the
# drives for a look afterwards.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-dos}
# shellcheck source=tests/dos/common.sh
. "$root/tests/dos/common.sh"
command -v dosbox >/dev/null || { echo "dosbox is not installed" >&2; exit 1; }

build_programs
begin_suite "SYNMIR.EXE in DOSBox"

write_dosbox_conf "$work/dosbox.conf"

# new_case NAME: a fresh drive C: holding the two programs.
new_case() {
  current=$1
  drive="$work/$1"
  mkdir -p "$drive"
  cp "$build/SYNMIR.EXE" "$build/SCRDUMP.EXE" "$drive/"
}

# write_file PATH TEXT: a file on drive C: (directories made as needed).
write_file() {
  mkdir -p "$(dirname "$drive/$1")"
  printf '%s' "$2" > "$drive/$1"
}

# dos_lines FILE LINE...: a DOS text file (CR LF) on drive C:.
dos_lines() {
  local file=$1
  shift
  printf '%s\r\n' "$@" > "$drive/$file"
}

# run_synmir ARGS...: RUN.BAT clears the screen, runs SYNMIR with ARGS (and
# its standard output into OUT.TXT), keeps the exit code in RC.TXT and the
# screen in SCREEN.TXT; then DOSBox runs it. The host build runs the same
# command on a copy of the tree first.
run_synmir() {
  local copy="$work/$current.host"
  rm -rf "$copy"
  cp -a "$drive" "$copy"
  rm -f "$copy"/*.EXE
  local code=0
  (cd "$copy" && "$host" "$@" > "$work/$current.host-stdout" 2> "$work/$current.host-console") || code=$?
  echo "$code" > "$work/$current.host-code"
  {
    echo "@echo off"
    echo "cls"
    echo "SYNMIR $* > OUT.TXT"
    exit_code_lines RC.TXT
    echo "SCRDUMP SCREEN.TXT"
  } | sed 's/$/\r/' > "$drive/RUN.BAT"
  run_dosbox
}

# A batch file given by the case itself must name its own outputs.
run_dosbox() {
  # A batch file named with -c must be started with "call", or DOSBox never
  # reaches "exit"; the timeout guards against a hang all the same.
  if ! HOME="$work" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 \
      dosbox -conf "$work/dosbox.conf" -c "mount c \"$drive\"" -c "c:" -c "call RUN.BAT" -c exit \
      > "$work/$current.log" 2>&1; then
    fail "dosbox did not finish"
  fi
}

# The screen rows with their trailing blanks removed, without the cursor line.
screen_text() { head -n 25 "$drive/${1:-SCREEN.TXT}" | tr -d '\r' | sed 's/ *$//'; }

# The screen as the host's plain console text would leave it after a cls:
# its lines (the cursor's own line last) cut into rows of 80, the last 25 of
# them, blank rows below; and the cursor at the start of the last row. A line
# that fills its last row exactly moves the cursor on by itself, so its line
# end leaves a blank row.
expect_host_screen() {
  local lines="$work/$current.host-lines"
  { cat "$work/$current.host-console"; echo; } | dos_messages |
    awk '{ n = length($0); if (n == 0) print "";
           for (i = 1; i <= n; i += 80) print substr($0, i, 80);
           if (n > 0 && n % 80 == 0) print "" }' |
    sed 's/ *$//' | tail -n 25 > "$lines"
  local count
  count=$(wc -l < "$lines")
  while [ "$(wc -l < "$lines")" -lt 25 ]; do echo >> "$lines"; done
  if ! screen_text | diff -u "$lines" - > "$work/$current.diff"; then
    fail "screen differs from the host's console:"
    cat "$work/$current.diff" >&2
  fi
  tail -n 1 "$drive/SCREEN.TXT" | tr -d '\r' | grep -qxF "cursor 1 $count" ||
    fail "$(tail -n 1 "$drive/SCREEN.TXT" | tr -d '\r'), expected cursor 1 $count"
}

# Standard output, exit code and resulting tree as the host's.
expect_host_results() {
  # DOS text: the host's "\n" is CR LF there.
  cmp -s <(perl -pe 's/\n/\r\n/' "$work/$current.host-stdout") "$drive/OUT.TXT" ||
    fail "standard output differs from the host's"
  expect_exit "$(cat "$work/$current.host-code")"
  local file
  for file in OUT.TXT RC.TXT RUN.BAT SCREEN.TXT; do rm -f "$drive/$file"; done
  rm -f "$drive"/*.EXE
  diff -r "$work/$current.host" "$drive" > "$work/$current.tree-diff" ||
    { fail "tree differs from the host's:"; cat "$work/$current.tree-diff" >&2; }
}

expect_exit() {
  local file=${2:-RC.TXT}
  local got
  got=$(tr -d '\r ' < "$drive/$file" 2>/dev/null || echo none)
  [ "$got" = "$1" ] || fail "exit code $got, expected $1"
}

expect_screen_line() {
  screen_text "${2:-}" | grep -qxF -- "$1" || fail "no screen line: '$1'"
}

expect_file() {
  [ -f "$drive/$1" ] || { fail "missing file $1"; return; }
  [ "$(cat "$drive/$1")" = "$2" ] || fail "$1 holds '$(cat "$drive/$1")', expected '$2'"
}

expect_absent() { [ ! -e "$drive/$1" ] || fail "$1 should not exist"; }

# ---- The cases ----------------------------------------------------------------

# The gateway the requester port uses; DOSBox has no requester to call.
new_case gateway
cp "$build/CALLTEST.EXE" "$drive/"
dos_lines RUN.BAT "@echo off" "CALLTEST > OUT.TXT"
run_dosbox
[ "$(tr -d '\r' < "$drive/OUT.TXT")" = ok ] || fail "CALLTEST: $(cat "$drive/OUT.TXT")"

new_case usage
run_synmir
expect_exit 1
tr -d '\r' < "$drive/OUT.TXT" | grep -qxF "Syntax:  synmir source destination [options]" ||
  fail "usage text not on standard output"
[ -z "$(screen_text)" ] || fail "the usage text reached the screen"
expect_host_results

# One way with deletion, into subdirectories: a changed file, a new one in a
# new subdirectory, an extra file and an extra tree.
new_case one_way
write_file SRC/A.TXT alpha
write_file SRC/SUB/B.TXT beta
write_file DST/A.TXT old
write_file DST/OLD.TXT stale
write_file DST/GONE/X.TXT extra
touch -d "2001-02-03 04:05:06" "$drive/DST/A.TXT"
run_synmir SRC DST /S /D /V
expect_exit 0
expect_screen_line "# Files deleted : 2"
expect_host_screen
expect_file DST/A.TXT alpha
expect_file DST/SUB/B.TXT beta
expect_absent DST/OLD.TXT
expect_absent DST/GONE
expect_host_results

# A destination so deep that DOS could not add a name of its choosing for
# the temporary copy (63 characters with the file's name): the target itself
# is written.
new_case long_destination
deep=$(printf 'DDDDDDDD/%.0s' 1 2 3 4 5 6)DDD
write_file SRC/A.TXT alpha
mkdir -p "$drive/$deep"
run_synmir SRC "${deep//\//\\}" /V
expect_exit 0
expect_file "$deep/A.TXT" alpha
expect_host_screen
expect_host_results

# Two ways: the newer side of a pair wins, each side's own files reach the
# other, in subdirectories too.
new_case two_way
write_file SRC/SAME.TXT newer
write_file DST/SAME.TXT older
write_file SRC/LEFT.TXT left
write_file DST/SUB/RIGHT.TXT right
touch -d "2010-01-01 10:00:00" "$drive/DST/SAME.TXT"
touch -d "2020-01-01 10:00:00" "$drive/SRC/SAME.TXT"
run_synmir SRC DST /E /S /V
expect_exit 0
expect_file DST/SAME.TXT newer
expect_file SRC/SAME.TXT newer
expect_file DST/LEFT.TXT left
[ -d "$drive/SRC/SUB" ] || fail "SRC/SUB not made"
# DOSBox does not apply a file's time stamp (it reports success): each copy is
# newer than both sides, so a pair copied one way is copied back in the
# reverse pass, and the screen differs from the host's. The trees do not.
expect_host_results

# Window mode: the frame in code page 437 around a 5-line window.
new_case window
write_file SRC/A.TXT alpha
run_synmir SRC DST /W5 /V
expect_exit 0
frame_row() { sed -n "${1}p" "$drive/SCREEN.TXT" | tr -d '\r\n' | od -An -v -tx1 | tr -d ' \n'; }
horizontal=$(printf 'c4%.0s' $(seq 78))
[ "$(frame_row 3)" = "da${horizontal}bf" ] || fail "top edge of the frame: $(frame_row 3)"
[ "$(frame_row 9)" = "c0${horizontal}d9" ] || fail "bottom edge of the frame: $(frame_row 9)"
for row in 4 5 6 7 8; do
  line=$(frame_row $row)
  [ "${line:0:2}" = b3 ] && [ "${line: -2}" = b3 ] || fail "sides of the frame on row $row"
done
expect_screen_line "Synmir v1.3. Copyright (c) the Synmir authors, MIT licence."
sed -n 8p "$drive/SCREEN.TXT" | grep -q "^.# Dirs created  : 1 " ||
  fail "the summary does not end on the window's last row"
grep -qxF "cursor 1 10" <(tail -n 1 "$drive/SCREEN.TXT" | tr -d '\r') ||
  fail "cursor not below the frame: $(tail -n 1 "$drive/SCREEN.TXT")"

# A command file: "%%", an own-environment reference, a master-environment
# reference (set in the root COMMAND.COM only: the program runs from a second
# shell that has taken it out of its own), an identifier from the DOS clock,
# and a bindery reference, which without a requester yields nothing and
# says so.
new_case command_file
write_file SRC/A.TXT alpha
dos_lines CMD.TXT "# comment" "SRC D%%1" "%<OWNVAR> DST1" "%<ROOTVAR> DST2" "SRC DST3%[LOGIN_NAME]" "SRC Y%YEAR"
dos_lines RUN.BAT "@echo off" "cls" "set OWNVAR=SRC" "set ROOTVAR=SRC" "command /c INNER.BAT"
{
  echo "@echo off"
  echo "set ROOTVAR="
  echo "SYNMIR @CMD.TXT > OUT.TXT"
  exit_code_lines RC.TXT
  echo "set > ENV.TXT"
} | sed 's/$/\r/' > "$drive/INNER.BAT"
run_dosbox
expect_exit 0
grep -q "^ROOTVAR=" "$drive/ENV.TXT" && fail "the second shell still holds ROOTVAR"
expect_file "D%1/A.TXT" alpha
expect_file DST1/A.TXT alpha
expect_file DST2/A.TXT alpha
expect_file DST3/A.TXT alpha
expect_file "Y$(date +%Y)/A.TXT" alpha
[ "$(tr -d '\r' < "$drive/OUT.TXT")" = "Bindery reference found, but Netware not present." ] ||
  fail "standard output: $(cat "$drive/OUT.TXT")"

# Standard output not redirected: DOS writes it onto the screen, and the
# console's later output keeps it there.
new_case stdout_on_screen
write_file SRC/A.TXT alpha
dos_lines CMD.TXT "SRC DST%[LOGIN_NAME]"
dos_lines RUN.BAT "@echo off" "cls" "SYNMIR @CMD.TXT /V" "SCRDUMP SCREEN.TXT"
run_dosbox
screen_text > "$work/$current.screen"
sed -n 3p "$work/$current.screen" | grep -qxF "Bindery reference found, but Netware not present." ||
  fail "the message of standard output is not on the screen's third row"
grep -qxF "# Files copied  : 1" "$work/$current.screen" || fail "no summary after the message"

# Exit codes: a fatal error ends with 1, a run with errors with their count
# (one for each directory whose name a file holds: nothing inside is tried).
new_case exit_codes
write_file SRC/ONE/A.TXT one
write_file SRC/TWO/B.TXT two
write_file DST/ONE taken
write_file DST/TWO taken
{
  echo "@echo off"
  echo "cls"
  echo "SYNMIR NOPE\\*.* DST"
  exit_code_lines RC1.TXT
  echo "SYNMIR SRC DST /S /Q"
  exit_code_lines RC2.TXT
  echo "SYNMIR SRC\\$(printf 'LONGNAME%.0s\\' 1 2 3 4 5 6 7)X DST"
  exit_code_lines RC3.TXT
  echo "SYNMIR SRC\\ABCDEFGHIJKLMNOPQRST*.TXT DST"
  exit_code_lines RC4.TXT
  echo "SCRDUMP SCREEN.TXT"
} | sed 's/$/\r/' > "$drive/RUN.BAT"
run_dosbox
expect_exit 1 RC1.TXT
expect_exit 2 RC2.TXT
expect_exit 1 RC3.TXT
expect_exit 1 RC4.TXT
expect_screen_line "Error 1 : Source directory NOPE not found"
# The message is wider than the screen: it wraps.
screen_text | tr -d '\n' | grep -qF "Error 1 : Path SRC\\$(printf 'LONGNAME\\%.0s' 1 2 3 4 5 6 7)X is too long" ||
  fail "no refusal of the long path"
# A name pattern of 20 characters: one more than DOS holds.
expect_screen_line "Error 1 : Path SRC\\ABCDEFGHIJKLMNOPQRST*.TXT is too long"

# A directory in the way of a file: the copy fails at its target, and the
# directory stays as it was, with its files, also under /D.
for options in "" "/D"; do
  new_case "dir_in_the_way${options//\//_}"
  write_file SRC/X.TXT source
  write_file DST/X.TXT/IN.TXT inside
  write_file DST/X.TXT/SUB/DEEP.TXT deeper
  run_synmir SRC DST $options
  screen_text | tr -d '\n' | grep -qF "Error 1 : Opening destination file DST\\X.TXT" ||
    fail "no report of the failed copy"
  expect_host_screen
  expect_file DST/X.TXT/IN.TXT inside
  expect_file DST/X.TXT/SUB/DEEP.TXT deeper
  expect_file SRC/X.TXT source
  [ "$(ls "$drive/DST")" = X.TXT ] || fail "DST holds $(ls "$drive/DST" | tr '\n' ' ')"
  expect_host_results
done

# What is typed runs as typed: a switch is its letter alone, a named file is
# its own pair, a name that is nowhere ends the run, a command-file line
# longer than DOS holds is not run in pieces.
typed_case() {
  new_case "typed_$1"
  write_file SRC/A.TXT alpha
  write_file SRC/B.TXT bravo
  dos_lines CMD.TXT "SRC DST1" "SRC DST2 $(printf '%0140d' 0) /S" "SRC DST3"
}
typed_case switch
run_synmir SRC DST /SD
expect_exit 1
expect_screen_line "Unknown option /SD"
expect_absent DST
typed_case file
run_synmir 'SRC\A.TXT' DST
expect_exit 0
expect_file DST/A.TXT alpha
expect_absent DST/B.TXT
typed_case nowhere
run_synmir 'SRC\NOPE.TXT' DST
expect_exit 1
expect_screen_line "Error 1 : Source SRC\NOPE.TXT not found"
expect_absent DST
typed_case long_line
run_synmir @CMD.TXT
expect_exit 1
expect_screen_line "Error 1 : Error in command file CMD.TXT, line 2"
expect_file DST1/A.TXT alpha
expect_absent DST2
expect_absent DST3

# Line numbers of a command file are 32-bit counters: no sign past 32767,
# no wrap past 65535.
for line in 40001 65537; do
  new_case "line_$line"
  write_file SRC/A.TXT alpha
  { printf '%*s' $((line - 1)) '' | tr ' ' '\n'; printf 'SRC\r\n'; } > "$drive/CMD.TXT"
  run_synmir @CMD.TXT
  expect_exit 1
  expect_screen_line "Error 1 : Error in command file CMD.TXT, line $line"
  expect_host_screen
  expect_host_results
done

# The conventional memory the README states (whole kilobytes, the figure
# the link reports) holds a copy, and a kilobyte less does not load the
# program: the figure is neither too small nor left behind by the code.
new_case memory
memory=$(grep -oE 'takes [0-9]+ KB of conventional memory' "$root/README.md" | grep -oE '[0-9]+' | sort -u)
case $memory in
  '' | *[!0-9]*) fail "the README states the memory as '$(printf '%s' "$memory" | tr '\n' ' ')'" ;;
  *)
    cp "$build/LOADIN.EXE" "$drive/"
    write_file SRC/SUB/A.TXT alpha
    {
      echo "@echo off"
      echo "LOADIN $memory SYNMIR.EXE SRC DST /S > OUT.TXT"
      exit_code_lines RC.TXT
      echo "LOADIN $((memory - 1)) SYNMIR.EXE SRC LESS /S > LESS.TXT"
    } | sed 's/$/\r/' > "$drive/RUN.BAT"
    run_dosbox
    ! grep -q "^LOADIN: " "$drive/OUT.TXT" ||
      fail "SYNMIR.EXE in $memory KB: $(tr -d '\r' < "$drive/OUT.TXT" | grep "^LOADIN: ")"
    expect_exit 0
    expect_file DST/SUB/A.TXT alpha
    grep -qF "LOADIN: not enough memory" "$drive/LESS.TXT" ||
      fail "SYNMIR.EXE loaded in $((memory - 1)) KB: $(tr -d '\r' < "$drive/LESS.TXT")"
    expect_absent LESS ;;
esac

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
