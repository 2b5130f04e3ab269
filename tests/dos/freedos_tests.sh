#!/usr/bin/env bash
# Tests of SYNMIR.EXE on a real DOS kernel: FreeDOS booted headless in QEMU
# from a boot floppy (../shared/freedos/ beside the tree, or FREEDOS_IMAGE).
# Unlike DOSBox's DOS, it applies file times and attributes, writes a real
# FAT file system and adds no carriage return to a bare line feed. Each case
# lays out its tree on a copy of the floppy (drive A:, CONFIG.SYS with
# FILES=40 and BREAK=ON unless the case says otherwise), boots it, waits for
# the batch's last file and reads the floppy back with mtools.
#
#   tests/dos/freedos_tests.sh [dos-build-dir]   (default build-dos, built first)
#
# The host build runs the same commands on the same tree where the two should
# agree. KEEP=1 keeps the images for a look afterwards.
set -euo pipefail
export LC_ALL=C TZ=UTC

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-dos}
# shellcheck source=tests/dos/common.sh
. "$root/tests/dos/common.sh"
image=${FREEDOS_IMAGE:-$root/../shared/freedos/freedos-boot-1440k.img}
if [ ! -f "$image" ]; then
  echo "SKIP: no FreeDOS boot floppy at $image (set FREEDOS_IMAGE)"
  exit 0
fi
for tool in qemu-system-i386 mcopy mattrib mkfs.fat; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

build_programs
begin_suite "SYNMIR.EXE on FreeDOS in QEMU"

# new_case NAME [FILES]: a fresh tree for drive A: (its files go onto the
# floppy at boot), FILES= in CONFIG.SYS (default 40).
new_case() {
  current=$1
  tree="$work/$1/tree"
  files=${2:-40}
  mkdir -p "$tree"
  extra_drive=()
  attribute_changes=()
}

# set_attributes FLAGS PATH: mattrib FLAGS (+r +h +s -a ...) for a file of
# the tree once it is on the floppy.
set_attributes() { attribute_changes+=("$1" "$2"); }

# write_file PATH TEXT [TIME]: a file of the tree, its time stamp TIME.
write_file() {
  mkdir -p "$(dirname "$tree/$1")"
  printf '%s' "$2" > "$tree/$1"
  [ -z "${3:-}" ] || touch -d "$3" "$tree/$1"
}

dos_lines() {
  local file=$1
  shift
  printf '%s\r\n' "$@" > "$tree/$file"
}

# dos_batch FILE: standard input as a DOS batch file of the tree.
dos_batch() { sed 's/$/\r/' > "$tree/$1"; }

# host_run ARGS...: the host build on a copy of the tree (before the DOS run
# changes nothing of it: the floppy is written from the tree at boot).
host_run() {
  rm -rf "$work/$current/host"
  cp -a "$tree" "$work/$current/host"
  local code=0
  (cd "$work/$current/host" && "$host" "$@" > "$work/$current/host-stdout" 2> "$work/$current/host-console") ||
    code=$?
  echo "$code" > "$work/$current/host-code"
}

# boot: the floppy with the tree, the programs and an AUTOEXEC.BAT that runs
# RUN.BAT; QEMU runs until DONE.TXT appears; then the floppy is read back
# into $out (times kept), and $img stays for mattrib.
boot() {
  img="$work/$current/a.img"
  out="$work/$current/out"
  cp "$image" "$img"
  chmod u+w "$img"
  mtype -i "$img" ::/CONFIG.SYS | tr -d '\r' |
    sed -e "s/^FILES=.*/FILES=$files/" -e '$a BREAK=ON' | sed 's/$/\r/' > "$work/$current/CONFIG.SYS"
  printf '@echo off\r\ncall RUN.BAT\r\necho done> DONE.TXT\r\n' > "$work/$current/AUTOEXEC.BAT"
  mcopy -o -i "$img" "$work/$current/CONFIG.SYS" "$work/$current/AUTOEXEC.BAT" ::/
  mcopy -i "$img" "$build/SYNMIR.EXE" "$build/SCRDUMP.EXE" "$build/BREAKIN.EXE" "$build/NETREQ.EXE" ::/
  local entry
  for entry in "$tree"/* "$tree"/.[!.]*; do
    [ -e "$entry" ] && mcopy -s -m -i "$img" "$entry" ::/
  done
  local i
  for ((i = 0; i < ${#attribute_changes[@]}; i += 2)); do
    # shellcheck disable=SC2086  # FLAGS are several words
    mattrib -i "$img" ${attribute_changes[i]} "::/${attribute_changes[i + 1]}"
  done
  qemu-system-i386 -cpu 486 -m 4 -display none -no-reboot -monitor none -serial none \
    -drive "file=$img,format=raw,if=floppy,index=0" -boot a "${extra_drive[@]}" \
    > "$work/$current/qemu.log" 2>&1 &
  local pid=$! finished=""
  # DOS needs about a second here; a hang (a prompt waiting for a key) ends
  # the wait after a minute. DONE.TXT is read whole: its directory entry can
  # reach the disk before its cluster does in the FAT, and a floppy read back
  # then is damaged.
  for _ in $(seq 600); do
    if [ "$(mtype -i "$img" ::/DONE.TXT 2>/dev/null | tr -d '\r')" = "done" ]; then finished=1; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -n "$finished" ] || fail "DOS did not finish the batch"
  rm -rf "$out"
  mkdir -p "$out"
  mcopy -s -m -n -i "$img" ::/ "$out/" 2>/dev/null || fail "the floppy does not read back"
  ( cd "$out" && rm -f KERNEL.SYS COMMAND.COM CONFIG.SYS AUTOEXEC.BAT README.TXT DONE.TXT *.EXE && rm -rf .fseventsd )
}

# attributes PATH: the DOS attribute letters of a file on the floppy (ASHR).
attributes() { mattrib -i "$img" "::/$1" | cut -c1-10 | tr -d ' '; }

expect_exit() {
  local file=${2:-RC.TXT} got
  got=$(tr -d '\r ' < "$out/$file" 2>/dev/null || echo none)
  [ "$got" = "$1" ] || fail "exit code $got, expected $1"
}

expect_file() {
  [ -f "$out/$1" ] || { fail "missing file $1"; return; }
  [ "$(cat "$out/$1")" = "$2" ] || fail "$1 holds '$(cat "$out/$1")', expected '$2'"
}

expect_absent() { [ ! -e "$out/$1" ] || fail "$1 should not exist"; }

# The screen rows as SCRDUMP wrote them, trailing blanks removed.
screen_text() { head -n 25 "$out/SCREEN.TXT" | tr -d '\r' | sed 's/ *$//'; }

expect_screen_line() { screen_text | grep -qxF -- "$1" || fail "no screen line: '$1'"; }

# The screen as the host's plain console text would leave it after a cls
# (as in the DOSBox suite): its lines cut into rows of 80, the last 25, blank
# rows below, the cursor at the start of the row after the text.
expect_host_screen() {
  local lines="$work/$current/host-lines" count
  { cat "$work/$current/host-console"; echo; } |
    awk '{ n = length($0); if (n == 0) print "";
           for (i = 1; i <= n; i += 80) print substr($0, i, 80);
           if (n > 0 && n % 80 == 0) print "" }' |
    sed 's/ *$//' | tail -n 25 > "$lines"
  count=$(wc -l < "$lines")
  while [ "$(wc -l < "$lines")" -lt 25 ]; do echo >> "$lines"; done
  screen_text | diff -u "$lines" - > "$work/$current/screen-diff" ||
    { fail "screen differs from the host's console:"; cat "$work/$current/screen-diff" >&2; }
  tail -n 1 "$out/SCREEN.TXT" | tr -d '\r' | grep -qxF "cursor 1 $count" ||
    fail "$(tail -n 1 "$out/SCREEN.TXT" | tr -d '\r'), expected cursor 1 $count"
}

# The host's standard output as DOS text: each "\n" a CR LF.
expect_host_stdout() {
  perl -pe 's/\n/\r\n/' "$work/$current/host-stdout" > "$work/$current/host-stdout.dos"
  cmp -s "$work/$current/host-stdout.dos" "$out/${1:-OUT.TXT}" ||
    fail "standard output is not the host's with CR LF: $(od -c "$out/${1:-OUT.TXT}" | head -3)"
}

# file_times ROOT DIR: each file under ROOT/DIR with its time stamp.
file_times() {
  (cd "$1" && find "$2" -type f -printf '%p %TY-%Tm-%Td %TH:%TM:%.2TS\n' 2>/dev/null | sort) || true
}

# The trees the run left, their files' bytes and time stamps (FAT keeps two
# seconds), as the host's.
expect_host_tree() {
  local dir
  for dir in "$@"; do
    diff -r "$work/$current/host/$dir" "$out/$dir" > "$work/$current/tree-diff" ||
      { fail "$dir differs from the host's:"; cat "$work/$current/tree-diff" >&2; }
    file_times "$work/$current/host" "$dir" > "$work/$current/host-times"
    file_times "$out" "$dir" > "$work/$current/dos-times"
    diff "$work/$current/host-times" "$work/$current/dos-times" > "$work/$current/time-diff" ||
      { fail "time stamps in $dir differ from the host's:"; cat "$work/$current/time-diff" >&2; }
  done
}

# The requester cases, shared with the DOSBox suite.
# shellcheck source=tests/dos/requester_cases.sh
. "$root/tests/dos/requester_cases.sh"
build_netimage

# ---- The cases ----------------------------------------------------------------

# Standard output is DOS text, byte for byte: the usage text, and the
# expansion message of a command file.
new_case stdout_bytes
write_file SRC/A.TXT alpha
dos_lines CMD.TXT "SRC DST%[LOGIN_NAME]"
{
  echo "@echo off"
  echo "SYNMIR > OUT.TXT"
  exit_code_lines RC.TXT
  echo "SYNMIR @CMD.TXT /Q > OUT2.TXT"
  exit_code_lines RC2.TXT
} | dos_batch RUN.BAT
host_run
boot
expect_exit 1
expect_host_stdout OUT.TXT
expect_exit 0 RC2.TXT
[ "$(od -An -c "$out/OUT2.TXT" | tr -s ' ')" = "$(printf '%s\r\n' "Bindery reference found, but Netware not present." | od -An -c | tr -s ' ')" ] ||
  fail "expansion message: $(od -c "$out/OUT2.TXT" | head -3)"

# Fifteen command files open at once and a copy from the innermost: more
# than DOS's 20 handles of a process hold, so the program raises its own
# table. Where the system's FILES= leaves no room, an open fails, is
# reported, and the run ends as for any command file it cannot open.
for files in 40 20; do
  new_case "nested_command_files_files$files" "$files"
  write_file SRC/A.TXT alpha "2001-02-03 04:05:06"
  for n in $(seq 14); do dos_lines "C$n.TXT" "@C$((n + 1)).TXT"; done
  dos_lines C15.TXT "SRC DST"
  {
    echo "@echo off"
    echo "cls"
    echo "SYNMIR @C1.TXT > OUT.TXT"
    exit_code_lines RC.TXT
    echo "SCRDUMP SCREEN.TXT"
  } | dos_batch RUN.BAT
  host_run @C1.TXT
  boot
  if [ "$files" = 40 ]; then
    expect_exit 0
    expect_host_stdout
    expect_host_tree SRC DST
  else
    expect_exit 1
    screen_text | grep -q "^Error 1 : " || fail "no error on the screen: $(screen_text | grep .)"
    expect_absent DST/A.TXT
  fi
done

# Time stamps and attributes on a real FAT file system: a copy takes its
# source's stamp and its read-only, hidden, system and archive bits; /D
# deletes what the source lacks; the two ways under /E let the newer side of
# a pair win, by the stamps DOS kept, as on the host.
new_case stamps_and_attributes
write_file SRC/PLAIN.TXT plain "2001-02-03 04:05:06"
write_file SRC/RO.TXT readonly "2002-03-04 05:06:08"
write_file SRC/HID.TXT hidden "2003-04-05 06:07:10"
write_file SRC/SYS.TXT system "2004-05-06 07:08:12"
write_file SRC/SUB/DEEP.TXT deep "2005-06-07 08:09:14"
write_file DST/EXTRA.TXT extra "2006-07-08 09:10:16"
write_file DST/PLAIN.TXT older "2000-01-01 00:00:00"
write_file TWO/LEFT.TXT newer "2020-01-01 10:00:00"
write_file TWO2/LEFT.TXT older "2010-01-01 10:00:00"
write_file TWO2/RIGHT.TXT right "2011-01-01 10:00:00"
set_attributes +r SRC/RO.TXT
set_attributes "+h +s" SRC/HID.TXT
set_attributes +s SRC/SYS.TXT
set_attributes -a SRC/PLAIN.TXT
{
  echo "@echo off"
  echo "SYNMIR SRC DST /S /D > OUT.TXT"
  exit_code_lines RC.TXT
  echo "SYNMIR TWO TWO2 /E > OUT2.TXT"
  exit_code_lines RC2.TXT
} | dos_batch RUN.BAT
boot
expect_exit 0
expect_exit 0 RC2.TXT
for file in PLAIN.TXT RO.TXT HID.TXT SYS.TXT SUB/DEEP.TXT; do
  [ "$(attributes "DST/$file")" = "$(attributes "SRC/$file")" ] ||
    fail "DST/$file has attributes '$(attributes "DST/$file")', SRC/$file '$(attributes "SRC/$file")'"
  [ "$(stat -c %Y "$out/DST/$file")" = "$(stat -c %Y "$out/SRC/$file")" ] ||
    fail "DST/$file is stamped $(stat -c %y "$out/DST/$file"), its source $(stat -c %y "$out/SRC/$file")"
  cmp -s "$out/DST/$file" "$out/SRC/$file" || fail "DST/$file differs from its source"
done
for pair in PLAIN.TXT: RO.TXT:AR HID.TXT:ASH SYS.TXT:AS; do
  [ "$(attributes "SRC/${pair%%:*}")" = "${pair#*:}" ] ||
    fail "SRC/${pair%%:*} has attributes '$(attributes "SRC/${pair%%:*}")', set '${pair#*:}'"
done
expect_absent DST/EXTRA.TXT
expect_file TWO2/LEFT.TXT newer
expect_file TWO/RIGHT.TXT right
[ "$(stat -c %Y "$out/TWO/RIGHT.TXT")" = "$(stat -c %Y "$tree/TWO2/RIGHT.TXT")" ] ||
  fail "TWO/RIGHT.TXT is stamped $(stat -c %y "$out/TWO/RIGHT.TXT")"
# The host, on the same trees (its attributes live elsewhere): the same
# files, stamps and standard output for the two ways.
host_run TWO TWO2 /E
expect_host_stdout OUT2.TXT
expect_host_tree TWO TWO2

# Stamps of two-second resolution decide: the same stamp and size is the
# same file (whatever the bytes), the same stamp with another size counts
# the found file newer, and two seconds make a newer file. Both ways (/E),
# into a new subdirectory (/S), with every action shown (/V): the screen,
# standard output, exit code and trees as the host's, which DOSBox (applying
# no stamps) cannot show.
new_case two_second_rule
write_file SRC/SAME.TXT aaaa "2015-05-05 10:00:00"
write_file DST/SAME.TXT bbbb "2015-05-05 10:00:00"
write_file SRC/SIZE.TXT longer "2015-05-05 10:00:00"
write_file DST/SIZE.TXT short "2015-05-05 10:00:00"
write_file SRC/TWO.TXT older "2015-05-05 10:00:00"
write_file DST/TWO.TXT newer "2015-05-05 10:00:02"
write_file SRC/SUB/NEW.TXT new "2016-06-06 06:06:06"
# One reported file a pass and directory: DOS lists in the order of its
# directory, the host in its own.
write_file DST/SUB/ONLY.TXT only "2017-07-07 07:07:08"
{
  echo "@echo off"
  echo "cls"
  echo "SYNMIR SRC DST /E /S /V > OUT.TXT"
  exit_code_lines RC.TXT
  echo "SCRDUMP SCREEN.TXT"
} | dos_batch RUN.BAT
host_run SRC DST /E /S /V
boot
expect_exit 0
expect_file DST/SAME.TXT bbbb
expect_file SRC/SAME.TXT aaaa
expect_file DST/SIZE.TXT longer
expect_file SRC/TWO.TXT newer
expect_host_screen
expect_host_stdout
expect_host_tree SRC DST

# A write-protected floppy as the destination: DOS's critical error comes
# back as a failed call, reported, and the run goes on to its end (no
# "Abort, Retry, Fail?" waiting for a key).
new_case write_protected
write_file SRC/A.TXT alpha
write_file SRC/B.TXT beta
mkfs.fat -C "$work/$current/b.img" 1440 >/dev/null
mmd -i "$work/$current/b.img" ::/DST
extra_drive=(-drive "file=$work/$current/b.img,format=raw,if=floppy,index=1,readonly=on")
{
  echo "@echo off"
  echo "cls"
  echo "SYNMIR SRC B:\\DST > OUT.TXT"
  exit_code_lines RC.TXT
  echo "SCRDUMP SCREEN.TXT"
} | dos_batch RUN.BAT
boot
expect_exit 2
screen_text | tr -d "\n" | grep -qF "Error 1 : Opening destination file B:\\DST\\A.TXTError 2 : Opening destination file B:\\DST\\B.TXT" ||
  fail "no report of the two failed copies"
expect_screen_line "# Errors        : 2"
[ -z "$(mdir -b -i "$work/$current/b.img" ::/DST 2>/dev/null)" ] || fail "B:\\DST was written"

# Ctrl-Break during a copy (typed by BREAKIN at a DOS call of the copy, in a
# window): the run ends with exit code 1, the copy's temporary file is gone,
# the old target is in its place as it was, and the cursor is below the
# frame. The calls: the copy's first write; the rename that moves the old
# target aside; the rename of the copy onto the target's name, with the old
# target aside. And a critical error at the first write that allows no
# "Fail" (raised by BREAKIN as DOS raises one): the run ends the same way.
for point in "40 1" "56 1" "56 2" "40 1 CRITICAL"; do
  new_case "break_at_${point// /_}"
  write_file SRC/BIG.TXT "$(head -c 40000 /dev/zero | tr '\0' x)"
  write_file DST/BIG.TXT old "2001-02-03 04:05:06"
  {
    echo "@echo off"
    echo "cls"
    echo "BREAKIN $point"
    echo "SYNMIR SRC DST /W5 /V > OUT.TXT"
    exit_code_lines RC.TXT
    echo "SCRDUMP SCREEN.TXT"
  } | dos_batch RUN.BAT
  boot
  expect_exit 1
  expect_file DST/BIG.TXT old
  [ "$(ls "$out/DST")" = BIG.TXT ] || fail "DST holds $(ls "$out/DST" | tr '\n' ' ')"
  [ "$(stat -c %Y "$out/DST/BIG.TXT")" = "$(stat -c %Y "$tree/DST/BIG.TXT")" ] ||
    fail "DST/BIG.TXT is stamped $(stat -c %y "$out/DST/BIG.TXT")"
  grep -qxF "cursor 1 10" <(tail -n 1 "$out/SCREEN.TXT" | tr -d '\r') ||
    fail "cursor not below the frame: $(tail -n 1 "$out/SCREEN.TXT")"
  # Ended there: no report of the failed copy, no summary.
  ! screen_text | grep -qE "^.(Error|# Files copied)" || fail "the run went on: $(screen_text | grep -aE "Error|#")"
done

# The NetWare client against NETREQ resident on a real DOS kernel, shell and
# VLM: some of the DOSBox suite's sessions, the same lines, each compared
# with the host build on the same description (screen, standard output,
# exit code, tree). A session: NAME|CLOCK|FAULT|LINES, with FAULT the
# segment and code at which the item property PLACES fails (- for none),
# LINES the name of a table of command-file lines.
requester_sessions=(
  "identifiers|2024-03-05 14:07:09|-|identifier_cases"
  "clock_midnight|2024-03-05 00:00:00|-|clock_cases"
  "clock_evening|2024-03-09 23:59:59|-|clock_cases"
  "clock_1980|80-01-01 00:00:00|-|clock_cases"
  "bindery|2024-03-05 14:07:09|-|bindery_cases"
  "fault_2_EC|2024-03-05 14:07:09|2 EC|fault_cases"
  "fault_2_FE|2024-03-05 14:07:09|2 FE|fault_cases"
  "fault_1_FE|2024-03-05 14:07:09|1 FE|fault_cases"
)
for mode in shell vlm; do
  for session in "${requester_sessions[@]}"; do
    IFS='|' read -r name clock fault table <<< "$session"
    table="${table}[@]"
    lines=("${!table}")
    description=$(network "$clock")
    [ "$fault" = - ] || description=$(network "$clock" "" "$segments
    fault PLACES $fault")
    new_case "requester_${name}_$mode"
    prepare_session "$tree" "$mode" "$description" "" "${lines[@]}" || continue
    boot
    check_session "$out" "$tree.host" "${lines[@]}"
  done
done

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
