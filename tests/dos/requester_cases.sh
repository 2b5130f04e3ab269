# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # tables for the suite that sources it, names it sets
# Sourced by the DOS suites that run SYNMIR.EXE against the resident test
# requester NETREQ.EXE (DOSBox and FreeDOS): the networks, the command-file
# lines, the image converter and the comparison with the host build. The
# suite that sources it (after common.sh) sets root, build, host and work,
# keeps current, and defines fail.

# build_netimage: the converter, as $work/netimage. It reads the description
# with the host's own parser, checked by the sanitizers as it goes.
build_netimage() {
  "${CXX:-c++}" -std=c++20 -O1 -Wall -Wextra -fsanitize=address,undefined -fno-sanitize-recover=all \
    -I"$root" "$root/tests/dos/netimage.cpp" \
    "$root/platform/netware_emulator/netware_description.cpp" \
    "$root/platform/netware_emulator/description_words.cpp" -o "$work/netimage"
}

# The screen as the host's plain console text would leave it after a cls
# (its lines cut into rows of 80, the last 25), compared with SCREEN; the
# cursor at the start of the line after it (every run ends its last line, a
# fatal one too).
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

# prepare_session DRIVE MODE DESCRIPTION SETUP LINE...: DRIVE with the
# description for MODE (requester shell, vlm, both or none), its image for
# NETREQ, and a RUN.BAT that loads NETREQ and runs one command file of one
# line per case with SYNMIR; SETUP lays out files first. Then the host build
# runs the same on a copy, DRIVE.host. The DOS programs are not put on DRIVE.
prepare_session() {
  local drive=$1 mode=$2 description=$3 setup=$4
  shift 4
  local hostdrive="$drive.host" i=0 line code
  mkdir -p "$drive"
  { echo "requester $mode"; printf '%s' "$description"; } > "$drive/NW.TXT"
  "$work/netimage" "$drive/NW.TXT" "$drive/NET.IMG" || { fail "netimage refused the description"; return 1; }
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
  rm -rf "$hostdrive"
  cp -a "$drive" "$hostdrive"
  for ((i = 1; i <= $#; i++)); do
    code=0
    (cd "$hostdrive" && SYNMIR_NETWARE=NW.TXT "$host" "@C$i.TXT" > "$work/host-O$i" 2> "$work/host-S$i") ||
      code=$?
    echo "$code" > "$work/host-R$i"
  done
}

# check_session DOS-DRIVE HOST-DRIVE LINE...: what DOS left on its drive
# against the host's run: for each line the screen, standard output and exit
# code; then the trees.
check_session() {
  local drive=$1 hostdrive=$2 i=0 line session=$current
  shift 2
  for line in "$@"; do
    i=$((i + 1))
    current="$session: $line"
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
  current=$session
  diff <(tree_listing "$hostdrive") <(tree_listing "$drive") > "$work/diff" ||
    { fail "tree differs from the host's:"; cat "$work/diff" >&2; }
}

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

# The hours and the calendar from the server's clock.
clock_cases=(
  'X%HOUR-%HOUR24-%AM_PM-%GREETING_TIME\*.* D'
  'X%YEAR-%SHORT_YEAR-%MONTH-%DAY\*.* D'
  'X[%MONTH_NAME][%DAY_OF_WEEK]-%NDAY_OF_WEEK\*.* D'
)
