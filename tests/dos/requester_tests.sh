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
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root/dos" -B "$build" >/dev/null
cmake --build "$build" >/dev/null
command -v dosbox >/dev/null || { echo "dosbox is not installed" >&2; exit 1; }
host=${SYNMIR_HOST:-$root/build/synmir}
if [ -z "${SYNMIR_HOST:-}" ]; then
  [ -f "$root/build/CMakeCache.txt" ] || cmake -S "$root" -B "$root/build" >/dev/null
  cmake --build "$root/build" --target synmir >/dev/null
fi

echo "== SYNMIR.EXE against a resident requester in DOSBox"
work=$(mktemp -d)
[ -z "${KEEP:-}" ] || echo "keeping $work"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
failures=0
current=""

fail() {
  echo "FAIL [$current] $*" >&2
  failures=$((failures + 1))
}

# The converter reads the description with the host's own parser, checked
# by the sanitizers as it goes.
"${CXX:-c++}" -std=c++20 -O1 -Wall -Wextra -fsanitize=address,undefined -fno-sanitize-recover=all \
  -I"$root" "$root/tests/dos/netimage.cpp" \
  "$root/platform/host/netware_description.cpp" -o "$work/netimage"

# clang does not keep to -march=i386 everywhere (a 16-bit byte swap can come
# out as bswap): no instruction newer than the 386 in the programs, which
# would stop a 386 (and DOSBox's 386) with an invalid opcode.
for elf in "$build"/*.elf; do
  current=$(basename "$elf")
  newer=$(llvm-objdump -d --triple=i386-unknown-linux-code16 "$elf" |
          grep -Ew 'bswapl?|cmpxchgl?|xaddl?|cpuid|invd|wbinvd|invlpg' || true)
  [ -z "$newer" ] || fail "instructions a 386 does not have:"$'\n'"$newer"
done

cat > "$work/dosbox.conf" <<'CONF'
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=4
[cpu]
core=normal
cputype=386
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
CONF

# An "if errorlevel" chain that writes the exit code of the last program
# into FILE (each code with a label of its own, as DOSBox wants it).
exit_code_lines() {
  local n label=${1%%.*}
  for n in 255 $(seq 20 -1 0); do echo "if errorlevel $n goto ${label}_$n"; done
  for n in 255 $(seq 20 -1 0); do
    echo ":${label}_$n"
    echo "echo $n> $1"
    echo "goto ${label}_done"
  done
  echo ":${label}_done"
}

. "$(dirname "$0")/dos_messages.sh"

# The screen as the host's plain console text would leave it after a cls
# (its lines cut into rows of 80, the last 25), compared with SCREEN; the
# cursor just after the text (a fatal error ends without a line end).
compare_screen() {
  local console=$1 screen=$2 lines="$work/lines" count column
  { cat "$console"; echo; } | dos_messages |
    awk '{ n = length($0); if (n == 0) print "";
           for (i = 1; i <= n; i += 80) print substr($0, i, 80);
           if (n > 0 && n % 80 == 0) print "" }' | tail -n 25 > "$lines"
  count=$(wc -l < "$lines")
  column=$(($(tail -n 1 "$lines" | tr -d '\n' | wc -c) + 1))
  sed -i 's/ *$//' "$lines"
  while [ "$(wc -l < "$lines")" -lt 25 ]; do echo >> "$lines"; done
  if ! head -n 25 "$screen" | tr -d '\r' | sed 's/ *$//' | diff -u "$lines" - > "$work/diff"; then
    fail "screen differs from the host's console:"
    cat "$work/diff" >&2
  fi
  tail -n 1 "$screen" | tr -d '\r' | grep -qxF "cursor $column $count" ||
    fail "$(tail -n 1 "$screen" | tr -d '\r'), expected cursor $column $count"
}

# A tree without the files of the harness, names in upper case as DOS
# keeps them, with the files' contents.
tree_listing() {
  (cd "$1" && find . -mindepth 1 | sort | while read -r path; do
     case ${path#./} in
       *.EXE | NET.IMG | NW.TXT | RUN.BAT | [CORS][0-9]*.TXT) continue ;;
     esac
     if [ -f "$path" ]; then echo "$path $(cat "$path")"; else echo "$path/"; fi
   done) | tr a-z A-Z
}

# session NAME MODE DESCRIPTION SETUP LINE...: a drive with the description
# for MODE (requester shell, vlm, both or none), NETREQ loaded with its image,
# one command file of one line per case, each run by SYNMIR; SETUP lays out
# files first. Then the host build runs the same on a copy of the drive.
session() {
  local name=$1 mode=$2 description=$3 setup=$4
  shift 4
  current="$name/$mode"
  local drive="$work/$name-$mode" hostdrive="$work/$name-$mode.host" i=0 line
  mkdir -p "$drive"
  { echo "requester $mode"; printf '%s' "$description"; } > "$drive/NW.TXT"
  "$work/netimage" "$drive/NW.TXT" "$drive/NET.IMG" || { fail "netimage refused the description"; return; }
  (cd "$drive" && eval "$setup")
  {
    echo "@echo off"
    echo "NETREQ NET.IMG"
    for line in "$@"; do
      i=$((i + 1))
      printf '%s\r\n' "$line" > "$drive/C$i.TXT"
      echo "cls"
      echo "SYNMIR @C$i.TXT > O$i.TXT"
      exit_code_lines "R$i.TXT"
      echo "SCRDUMP S$i.TXT"
    done
  } | sed 's/$/\r/' > "$drive/RUN.BAT"
  cp -a "$drive" "$hostdrive"
  cp "$build/SYNMIR.EXE" "$build/SCRDUMP.EXE" "$build/NETREQ.EXE" "$drive/"

  local code
  for ((i = 1; i <= $#; i++)); do
    code=0
    (cd "$hostdrive" && SYNMIR_NETWARE=NW.TXT "$host" "@C$i.TXT" > "$work/host-O$i" 2> "$work/host-S$i") ||
      code=$?
    echo "$code" > "$work/host-R$i"
  done
  if ! HOME="$work" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 \
      dosbox -conf "$work/dosbox.conf" -c "mount c \"$drive\"" -c "c:" -c "call RUN.BAT" -c exit \
      > "$work/$name-$mode.log" 2>&1; then
    fail "dosbox did not finish"
    return
  fi

  i=0
  for line in "$@"; do
    i=$((i + 1))
    current="$name/$mode: $line"
    [ -f "$drive/S$i.TXT" ] || { fail "no screen: SYNMIR did not come back"; continue; }
    compare_screen "$work/host-S$i" "$drive/S$i.TXT"
    # Line ends aside: how DOS ends a line of standard output is not the
    # requester's business.
    tr -d '\r' < "$drive/O$i.TXT" > "$work/dos-O$i"
    cmp -s "$work/host-O$i" "$work/dos-O$i" ||
      fail "standard output '$(cat "$work/dos-O$i")', the host's '$(cat "$work/host-O$i")'"
    [ "$(tr -d '\r ' < "$drive/R$i.TXT")" = "$(cat "$work/host-R$i")" ] ||
      fail "exit code $(tr -d '\r ' < "$drive/R$i.TXT"), the host's $(cat "$work/host-R$i")"
  done
  current="$name/$mode"
  diff <(tree_listing "$hostdrive") <(tree_listing "$drive") > "$work/diff" ||
    { fail "tree differs from the host's:"; cat "$work/diff" >&2; }
}

# ---- The cases ----------------------------------------------------------------

# A user with a text property, items and a long value, logged in on a shell
# connection (handle 1) and a VLM one (handle 9), each the default of its
# requester. Values without blanks, so that a whole expansion stays one word.
#   network CLOCK [SERVER-LINES [USER-LINES]]
network() {
  cat <<NET
server FS1
  version 3.12
  clock $1
${2:-}
  object ANN user 00012345
    text IDENTIFICATION "Ann.Example"
    item HOSTS 1 "alpha"
    item HOSTS 7 "seven"
${3:-}
  object STAFF group 00020001
    text IDENTIFICATION "All.staff"
connection 1 FS1
  number 12
  login ANN
  network 0000ABCD
  node 00001B2C3D4E
  default
connection 9 FS1
  number 12
  login ANN
  network 0000ABCD
  node 00001B2C3D4E
  default
NET
}

repeat() { printf "%${2}s" "" | tr ' ' "$1"; }
hex_run() { local i; for ((i = 0; i < $2; i++)); do printf ' %s' "$1"; done; }

# Identifiers, and names matched by their prefix in table order.
identifier_cases=(
  'X%LOGIN_NAME-%FULL_NAME-%USER_ID-%STATION-%NETWORK_ADDRESS-%P_STATION-%FILE_SERVER\*.* D'
  'X[%OS_VERSION%OS%MACHINE%SHELL_TYPE%SMACHINE]\*.* D'
  'X%DAY_OF_WEEK-%DAYS-%day-%Day-%DAY-%HOUR2-%OSX-%MONTH_NAMES\*.* D'
  'X%NOSUCH-50%-%%DAY\*.* D'
  'X%DAY-%MONTH-%MONTH_NAME-%NDAY_OF_WEEK-%MINUTE-%SECOND\*.* D'
)
# Bindery references, and the messages of malformed ones.
bindery_cases=(
  'X%[!UN]-%[!un]-%[!Uid]-%[!UN(2)]\*.* D'
  'X%[identification]-%[HOSTS(1)]-%[HOSTS( 7)]\*.* D'
  'X%[HOSTS()]-%[HOSTS(x)]-%[HOSTS(1)X]-%[HOSTS(70000)]\*.* D'
  'X%[IDENTIFICATION(-1)]-%[IDENTIFICATION(40000)]-%[NOSUCH]-\*.* D'
  'Xa%[!UN]b%[!UID]c\*.* D'
  'Xx%[HOSTS(1]y\*.* D'
  'Xx%[HOSTS(1]\*.* D'
  'Xa%[!UN b\*.* D'
)
# Values of several segments: items 1 to 3 run over three segments, item 2
# across the first boundary; odd item headers; nine segments, of which the
# client reads eight; a text that fills its first segment.
nine=""
for k in 1 2 3 4 5 6 7 8 9; do nine+=" 0${k} 80$(hex_run 61 126)"; done
segments="    item PLACES 1 \"$(repeat a 117)\"
    item PLACES 2 \"across\"
    item PLACES 3 \"$(repeat c 200)\"
    item PLACES 7 \"Room.101\""
values="$segments
    bytes ODD 05 01 06 05 41 42 00
    bytes SHORT 01 C8$(hex_run 41 126)
    bytes FULL 01 40$(hex_run 41 62) 02 40$(hex_run 42 62)
    bytes NINE$nine
    bytes EMPTY
    text LONG \"$(repeat L 128)\""
# An expansion must stay within DOS's 63-character paths to be seen here, so
# the long values themselves are left to the host's tests; the items behind
# and across them are not.
segment_cases=(
  'X%[PLACES(2)]-%[PLACES(7)]-%[PLACES(4)]-%[PLACES(0)]-%[PLACES(263)]\*.* D'
  'X%[ODD(5)]-%[ODD(6)]-%[SHORT(1)]-%[FULL(3)]-%[NINE(9)]-%[EMPTY]-%[EMPTY(1)]\*.* D'
)
# A later segment that fails: EC is the value's normal end, other codes are
# reported; a failing first segment is silent.
fault_cases=(
  'X%[PLACES(7)]-%[PLACES(2)]-%[PLACES(4)]\*.* D'
)

for mode in shell vlm; do
  session identifiers $mode "$(network "2024-03-05 14:07:09")" "" "${identifier_cases[@]}"

  # The hours and the calendar from the server's clock.
  clocks=("2024-03-05 00:00:00" "2024-03-05 11:59:59" "2024-03-05 12:00:00"
          "2024-03-05 16:30:00" "2024-03-05 17:00:00" "79-01-01 00:00:00"
          "80-01-01 00:00:00" "00-01-01 00:00:00" "2024-03-03 08:09:04"
          "2024-03-09 23:59:59" "2024-13-05 00:00:00 9")
  for index in "${!clocks[@]}"; do
    session "clock$index" $mode "$(network "${clocks[$index]}")" "" \
      'X%HOUR-%HOUR24-%AM_PM-%GREETING_TIME\*.* D' \
      'X%YEAR-%SHORT_YEAR-%MONTH-%DAY\*.* D' \
      'X[%MONTH_NAME][%DAY_OF_WEEK]-%NDAY_OF_WEEK\*.* D'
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
