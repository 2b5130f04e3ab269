#!/bin/sh
# Runs the Windows program under Wine and the Linux program side by side on
# command files whose lines name their destinations by NetWare references,
# over the same emulated network (SYNMIR_NETWARE), and fails where their exit
# codes, standard output, console text or resulting trees differ. Then the
# Windows program alone copies a tree named with the long-path lead "\\?\",
# deeper than MAX_PATH, finds environment names in any case and runs the
# manual's quoted example under cmd.exe.
#   cmake/wine_program_checks.sh SOURCE_DIR LINUX_SYNMIR [SYNMIR_EXE]
# Without SYNMIR_EXE it takes the one cmake/wine_common.sh builds. Exit 77
# (skipped) where Wine or the cross compiler is missing or Wine cannot start.
set -u
source_dir=$1
linux=$2
. "$(dirname "$0")/wine_common.sh"
wine_prepare "$source_dir"
windows=${3:-$windows_build/synmir.exe}
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

# Two servers: FS1 through the VLM default (ANN, with bindery texts and
# items), FS2 through the shell's slot 1 (BOB).
network() {
  cat <<'END'
requester both
server FS1
  version 3.12
  clock 1999-12-31 23:59:30
  object ANN user 00012345
    text IDENTIFICATION "Ann_Example"
    text HOME "Z:\\home\\ann"
    item HOSTS 1 "alpha"
    item HOSTS 2 "beta"
server FS2
  version 3.11
  object BOB user 0006789A
connection 1 FS2
  number 3
  login BOB
  network 0000BBBB
  node 00000000000B
  default
connection 9 FS1
  number 12
  login ANN
  network 0000ABCD
  node 00001B2C3D4E
  default
END
}
# The references, each line's destination a directory named by them.
commands() {
  cat <<'END'
docs out\%[!UN]-%[!UID]-%LOGIN_NAME-%USER_ID\ /S
docs out\%FULL_NAME-%[IDENTIFICATION]-%[hosts(2)]-%[HOSTS(1)]-%[HOSTS(3)]\ /S
docs out\%FILE_SERVER-%STATION-%P_STATION-%NETWORK_ADDRESS\ /S
docs out\%%[!UN]-%[NOSUCH]-%[!UN]\ /L
END
}

for side in lin win; do
  mkdir -p "$work/$side/docs/sub" "$work/$side/out"
  printf 'a\n' > "$work/$side/docs/a.txt"
  printf 'b\n' > "$work/$side/docs/sub/b.txt"
  touch -d '2020-06-15 12:34:56' "$work/$side/docs/a.txt" "$work/$side/docs/sub/b.txt"
  network > "$work/$side/nw.txt"
  # Line 3 says something that belongs inside a server block.
  printf 'requester both\n\n  clock 2024-01-01 00:00:00\n' > "$work/$side/bad.txt"
  commands > "$work/$side/refs.cmd"
  printf 'docs out\\none-%%FILE_SERVER-%%[!UID]-%%NETWORK_ADDRESS\\ /S\n' > "$work/$side/plain.cmd"
done

failed=0
# With strip_reasons=1 the reasons in parentheses, the system's own text on
# each, are left out of the comparison.
strip_reasons=0
# run_both STEP DESCRIPTION COMMAND_FILE: both programs from their own tree,
# the description named relatively so that every line reads alike.
run_both() {
  step=$1
  (cd "$work/lin" && SYNMIR_NETWARE=$2 "$linux" "@$3") > "$work/lin.out" 2> "$work/lin.err"
  echo "exit $?" >> "$work/lin.out"
  (cd "$work/win" && SYNMIR_NETWARE=$2 "$wine" "$windows" "@$3") > "$work/win.out" 2> "$work/win.err"
  echo "exit $?" >> "$work/win.out"
  wine_text_lines "$work/win.err" || { echo "$step: a line of the stderr does not end in CR LF"; failed=1; }
  for stream in out err; do
    if [ "$strip_reasons" = 1 ]; then
      sed -i 's/ ([^()]*);/;/' "$work/lin.$stream" "$work/win.$stream"
    fi
    if ! cmp -s "$work/lin.$stream" "$work/win.$stream"; then
      echo "$step: the std$stream differs (Linux, then Windows)"
      diff "$work/lin.$stream" "$work/win.$stream"
      failed=1
    fi
  done
  for side in lin win; do
    (cd "$work/$side/out" && find . | sort) > "$work/$side.tree"
  done
  if ! cmp -s "$work/lin.tree" "$work/win.tree"; then
    echo "$step: the trees differ (Linux, then Windows)"
    diff "$work/lin.tree" "$work/win.tree"
    failed=1
  fi
}

run_both "the network's values" nw.txt refs.cmd
# Not a word of the network may be lost on the way: the values themselves.
for name in ANN-00012345-ANN-00012345 Ann_Example-Ann_Example-beta-alpha- FS1-12-00001B2C3D4E-0000ABCD; do
  [ -f "$work/win/out/$name/sub/b.txt" ] || { echo "synmir.exe made no out/$name"; failed=1; }
done
run_both "a description with a fault" bad.txt plain.cmd
grep -qF 'synmir: bad.txt:3: "clock" belongs inside a server block; running without a NetWare requester' \
  "$work/win.err" || { echo "synmir.exe did not name the fault:"; cat "$work/win.err"; failed=1; }
strip_reasons=1
run_both "no such description" missing.txt plain.cmd
run_both "a directory for a description" docs plain.cmd
# A device is refused by its type rather than read for ever.
(cd "$work/win" && SYNMIR_NETWARE=NUL "$wine" "$windows" "@plain.cmd") > /dev/null 2> "$work/win.err"
grep -qF 'synmir: NUL: cannot read the NetWare description (not a regular file); running without a NetWare requester' \
  "$work/win.err" || { echo "synmir.exe read the device NUL:"; cat "$work/win.err"; failed=1; }

# Paths given with the lead: "?" is no wildcard there, and the lead is not
# doubled where a path beyond MAX_PATH needs it.
deep=$(printf 'd%.0s' $(seq 100))
mkdir -p "$work/led/src/$deep/$deep/$deep"
printf 'deep\n' > "$work/led/src/$deep/$deep/$deep/f.txt"
windows_path=$(printf '%s' "$work/led" | tr / '\\')
"$wine" "$windows" "\\\\?\\Z:$windows_path\\src" "\\\\?\\Z:$windows_path\\dst" /S > "$work/led.out" 2> "$work/led.err"
code=$?
if [ "$code" != 0 ] || ! cmp -s "$work/led/src/$deep/$deep/$deep/f.txt" "$work/led/dst/$deep/$deep/$deep/f.txt"; then
  echo "synmir.exe did not copy the tree named with the lead (exit $code):"
  cat "$work/led.err"
  failed=1
fi

# Environment names in any case, as Windows finds them (the Linux build
# finds neither line's destination).
mkdir -p "$work/names/src/sub"
printf 'a\n' > "$work/names/src/a.txt"
printf 'b\n' > "$work/names/src/sub/b.txt"
printf 'src %%<SYNMIRTARGET>\nsrc\\sub %%<synmirtarget>2\n' > "$work/names/names.syn"
(cd "$work/names" && SynmirTarget=dst "$wine" "$windows" @names.syn) > "$work/names.out" 2> "$work/names.err"
code=$?
if [ "$code" != 0 ] || [ ! -f "$work/names/dst/a.txt" ] || [ ! -f "$work/names/dst2/b.txt" ]; then
  echo "synmir.exe did not find SynmirTarget as %<SYNMIRTARGET> and %<synmirtarget> (exit $code):"
  cat "$work/names.out" "$work/names.err"
  failed=1
fi

# The quoted example of docs/synmir-windows.txt, as cmd.exe passes it on: a
# pattern in a folder whose name holds a blank, in double quotes.
mkdir -p "$work/quoted/My Documents"
printf 'a\n' > "$work/quoted/My Documents/a.TXT"
printf 'c\n' > "$work/quoted/My Documents/c.doc"
windows_exe=$(printf 'Z:%s' "$windows" | tr / '\\')
printf '@%s "My Documents\\*.TXT" text /S\r\n' "$windows_exe" > "$work/quoted/example.bat"
(cd "$work/quoted" && "$wine" cmd /c example.bat) > "$work/quoted.out" 2>&1
if [ ! -f "$work/quoted/text/a.TXT" ] || [ -e "$work/quoted/text/c.doc" ]; then
  echo "the quoted example did not copy the text files under cmd.exe:"
  cat "$work/quoted.out"
  failed=1
fi
[ "$failed" = 0 ] &&
  echo "synmir.exe under Wine and the Linux build agree on the emulated network; led paths copy; names in any case;" \
    "the quoted example runs under cmd.exe"
exit $failed
