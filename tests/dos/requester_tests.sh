#!/usr/bin/env bash
# The NetWare client of SYNMIR.EXE against a requester in DOSBox: NETREQ.EXE
# stays resident with a network image that netimage made from a description
# (docs/NETWARE.md); SYNMIR then runs command files whose lines hold
# identifier and bindery references. The host build runs the same command
# files with SYNMIR_NETWARE naming the same description, and both must come
# out alike: the expanded lines (each case line names a source directory
# that does not exist, so the error names its expansion), the messages on
# standard output, the exit codes, the screen and the trees.
#
#   tests/dos/requester_tests.sh [dos-build-dir]   (default build-dos, built first)
#
# Every description runs with the shell and with the VLM requester. KEEP=1
# keeps the drives for a look afterwards.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-dos}
# shellcheck source=tests/dos/common.sh
. "$root/tests/dos/common.sh"
command -v dosbox >/dev/null || { echo "dosbox is not installed" >&2; exit 1; }

build_programs
begin_suite "SYNMIR.EXE against a resident requester in DOSBox"

# shellcheck source=tests/dos/requester_cases.sh
. "$root/tests/dos/requester_cases.sh"
build_netimage

# clang does not keep to -march=i386 everywhere (a 16-bit byte swap can come
# out as bswap): no instruction newer than the 386 in the programs, which
# would stop a 386 (and DOSBox's 386) with an invalid opcode.
for elf in "$build"/*.elf; do
  current=$(basename "$elf")
  newer=$(llvm-objdump -d --triple=i386-unknown-linux-code16 "$elf" |
          grep -Ew 'bswapl?|cmpxchgl?|xaddl?|cpuid|invd|wbinvd|invlpg' || true)
  [ -z "$newer" ] || fail "instructions a 386 does not have:"$'\n'"$newer"
done

write_dosbox_conf "$work/dosbox.conf"

# session NAME MODE DESCRIPTION SETUP LINE...: prepare_session on a drive
# of its own, the programs on it, DOSBox runs it, check_session.
session() {
  local name=$1 mode=$2
  current="$name/$mode"
  local drive="$work/$name-$mode"
  prepare_session "$drive" "$mode" "$3" "$4" "${@:5}" || return 0
  cp "$build/SYNMIR.EXE" "$build/SCRDUMP.EXE" "$build/NETREQ.EXE" "$drive/"
  if ! HOME="$work" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 \
      dosbox -conf "$work/dosbox.conf" -c "mount c \"$drive\"" -c "c:" -c "call RUN.BAT" -c exit \
      > "$work/$name-$mode.log" 2>&1; then
    fail "dosbox did not finish"
    return
  fi
  check_session "$drive" "$drive.host" "${@:5}"
}

# ---- The cases ----------------------------------------------------------------

for mode in shell vlm; do
  session identifiers $mode "$(network "2024-03-05 14:07:09")" "" "${identifier_cases[@]}"

  # The hours and the calendar from the server's clock.
  clocks=("2024-03-05 00:00:00" "2024-03-05 11:59:59" "2024-03-05 12:00:00"
          "2024-03-05 16:30:00" "2024-03-05 17:00:00" "79-01-01 00:00:00"
          "80-01-01 00:00:00" "00-01-01 00:00:00" "2024-03-03 08:09:04"
          "2024-03-09 23:59:59" "2024-13-05 00:00:00 9")
  for index in "${!clocks[@]}"; do
    session "clock$index" $mode "$(network "${clocks[$index]}")" "" "${clock_cases[@]}"
  done

  # The server's clock from the machine's (DOS asked from inside a call).
  session host_clock $mode "$(network host)" "" \
    'X%YEAR-%MONTH-%DAY-%DAY_OF_WEEK-%NDAY_OF_WEEK\*.* D'

  # A server whose clock cannot be read: the workstation's clock.
  session clock_fails $mode "$(network "2024-03-05 14:07:09" "  answer 20 FF")" "" \
    'X%YEAR-%LOGIN_NAME\*.* D'

  session bindery $mode "$(network "2024-03-05 14:07:09")" "" "${bindery_cases[@]}"
  session segments $mode "$(network "2024-03-05 14:07:09" "" "$values")" "" "${segment_cases[@]}"
  for fault in "2 EC" "2 FE" "2 FB" "1 FE"; do
    session "fault${fault/ /_}" $mode \
      "$(network "2024-03-05 14:07:09" "" "$segments
    fault PLACES $fault")" "" "${fault_cases[@]}"
  done

  # Paths built from references, copied into: a directory a day, one a user.
  session backup $mode "$(network "2024-03-05 14:07:09")" \
    'mkdir -p DOCS/SUB BACKUP && echo a > DOCS/A.TXT && echo b > DOCS/SUB/B.TXT' \
    'DOCS BACKUP\%YEAR-%MONTH-%DAY\ /S' \
    'DOCS BACKUP\%[!UN]\%[hosts(1)]\ /S /Q'
done

# Both requesters loaded: the VLM requester's default connection is used.
session identifiers both "$(network "2024-03-05 14:07:09")" "" "${identifier_cases[@]}"
session bindery both "$(network "2024-03-05 14:07:09")" "" "${bindery_cases[@]}"

# Loaded, but without a requester: every call goes on to DOS.
session none none "$(network "2024-03-05 14:07:09")" "" \
  'Xa%[!UN]b%[X]c\*.* D' \
  'X%USER_ID%STATION%NETWORK_ADDRESS%FILE_SERVER\*.* D'

# Loads that are refused say why, end with 1 and leave nothing resident: a
# missing name, a missing file, an image cut short and a file that is none.
current=refusals
drive="$work/refusals"
mkdir -p "$drive"
cp "$build/SYNMIR.EXE" "$build/NETREQ.EXE" "$build/SCRDUMP.EXE" "$drive/"
network "2024-03-05 14:07:09" > "$drive/NW.TXT"
"$work/netimage" "$drive/NW.TXT" "$work/whole.img"
head -c 100 "$work/whole.img" > "$drive/SHORT.IMG"
printf 'not an image' > "$drive/TEXT.IMG"
printf 'X%%[!UN]\\*.* D\r\n' > "$drive/C.TXT"
loads=("" "NOPE.IMG" "SHORT.IMG" "TEXT.IMG")
{
  echo "@echo off"
  echo "cls"
  for index in "${!loads[@]}"; do
    echo "NETREQ ${loads[$index]}"
    exit_code_lines "R$index.TXT"
  done
  echo "SCRDUMP SCREEN.TXT"
  echo "SYNMIR @C.TXT > OUT.TXT"
} | sed 's/$/\r/' > "$drive/RUN.BAT"
HOME="$work" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 \
  dosbox -conf "$work/dosbox.conf" -c "mount c \"$drive\"" -c "c:" -c "call RUN.BAT" -c exit \
  > "$work/refusals.log" 2>&1 || fail "dosbox did not finish"
for index in "${!loads[@]}"; do
  [ "$(tr -d '\r ' < "$drive/R$index.TXT" 2>/dev/null)" = 1 ] ||
    fail "NETREQ ${loads[$index]}: exit code $(cat "$drive/R$index.TXT" 2>/dev/null), expected 1"
done
printf '%s\n' "NETREQ: usage: NETREQ IMAGE" "NETREQ: cannot read the image" \
  "NETREQ: the image does not hold together" "NETREQ: the image does not hold together" > "$work/said"
head -n 4 "$drive/SCREEN.TXT" 2>/dev/null | tr -d '\r' | sed 's/ *$//' | diff -u "$work/said" - >&2 ||
  fail "the refusals on the screen"
[ "$(tr -d '\r' < "$drive/OUT.TXT" 2>/dev/null)" = "Bindery reference found, but Netware not present." ] ||
  fail "a refused load left a requester: $(cat "$drive/OUT.TXT" 2>/dev/null)"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
