#!/bin/sh
# Runs the Windows program under Wine and the Linux program side by side on
# the same trees, case by case from the table below, and fails where their
# exit codes, standard output, console text or resulting trees differ.
#   cmake/wine_smoke.sh SOURCE_DIR LINUX_SYNMIR [SYNMIR_EXE]
# Without SYNMIR_EXE it cross-builds one from SOURCE_DIR. Exit 77 (skipped)
# where Wine or the cross compiler is missing or Wine cannot start.
#   SYNMIR_AGREEMENT_CASES=PATTERN  runs only the cases whose name matches.
set -u
linux=$2
. "$(dirname "$0")/wine_common.sh"
wine_prepare "$1"
windows=${3:-$windows_build/synmir.exe}
holder=$windows_build/synmir_hold_file.exe
work=$(mktemp -d) || exit 1
trap 'exec 8>&-; rm -rf "$work"' EXIT
export W="$work"

# Hidden and system live in user.DOSATTRIB for both programs; where the
# file system takes no user attributes, the cases that set them are left out.
stored_bits=1
touch "$work/probe"
setfattr -n user.DOSATTRIB -v '"0x2"' "$work/probe" 2> /dev/null || {
  stored_bits=0
  echo "NOTICE: no user extended attributes in $work: the hidden and system cases are left out"
}
head -c 5000000 /dev/urandom > "$work/big.bin"

# The same tree for each program, under names of the same length (lin, win),
# so that the reports line up column for column once the name is swapped.
make_tree() {
  mkdir -p "$1/src/sub/deeper" "$1/src/empty"
  printf 'hello\n' > "$1/src/a.txt"
  printf 'second\n' > "$1/src/b.TXT"
  printf 'c\n' > "$1/src/c.doc"
  printf z > "$1/src/Zeta.txt"
  head -c 70000 /dev/zero | tr '\0' 'z' > "$1/src/sub/big.bin"
  printf 'x' > "$1/src/sub/deeper/x.dat"
  umlauts=$(printf 'Gr\303\274\303\237e.txt')
  printf 'gr\303\274\303\237e\n' > "$1/src/sub/$umlauts"
  touch -d '2020-06-15 12:34:56' "$1/src/a.txt" "$1/src/b.TXT" "$1/src/c.doc" "$1/src/Zeta.txt"
  touch -d '2019-02-03 04:05:06' "$1/src/sub/big.bin" "$1/src/sub/deeper/x.dat" "$1/src/sub/$umlauts"
}

# Every entry below a side: its path, and for a file its size, last write
# (to 100 ns, Windows' resolution), content, hidden and system bits and
# whether its owner may write it.
snapshot() {
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r path; do
    bits=$(getfattr --only-values -n user.DOSATTRIB "$path" 2> /dev/null) || bits=0
    bits=$(( ${bits:-0} & 6 ))
    if [ -L "$path" ]; then
      echo "$path link"
    elif [ -d "$path" ]; then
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
# One case: both sides made afresh, the setup run in each, then each program
# in its side's directory with the same words. @Z@ stands for the side's
# directory as a Z: path. Options: "reasons" leaves the reasons in
# parentheses out (the system's own texts; the Linux build's Z: hint is
# left out always), "env=NAME=VALUE" sets a variable for both runs, "bits"
# needs user attributes.
run_case() {
  name=$1 setup=$2 words=$3 options=$4
  if [ -n "${SYNMIR_AGREEMENT_CASES:-}" ]; then
    case "$name" in *$SYNMIR_AGREEMENT_CASES*) ;; *) return ;; esac
  fi
  strip=0
  set --
  for option in $options; do
    case "$option" in
      reasons) strip=1 ;;
      bits) [ "$stored_bits" = 1 ] || return ;;
      env=*) set -- "$@" "${option#env=}" ;;
    esac
  done
  ran=$((ran + 1))
  for side in lin win; do
    chmod -R u+w "$work/$side" 2> /dev/null
    rm -rf "${work:?}/$side"
    mkdir -p "$work/$side"
    make_tree "$work/$side"
    touch -d "@$(($(date +%s) - 2))" "$work/before-setup"
    (cd "$work/$side" && sh -c "$helpers
$setup") || { echo "$name: the setup failed"; failed=1; return; }
    # What the setup wrote without a time of its own gets one time on both
    # sides, so that the trees are alike before the run.
    find "$work/$side" ! -type d -newer "$work/before-setup" -exec touch -h -d '2024-04-04 04:04:04' {} +
  done
  lin_words=$(printf '%s' "$words" | sed "s#@Z@#Z:$work/lin#g")
  win_words=$(printf '%s' "$words" | sed "s#@Z@#Z:$work/win#g")
  # The words are split at spaces, as the table writes them.
  # shellcheck disable=SC2086
  (cd "$work/lin" && env "$@" "$linux" $lin_words > "$work/lin.out" 2> "$work/lin.err" < /dev/null)
  echo "exit $?" >> "$work/lin.out"
  # shellcheck disable=SC2086
  (cd "$work/win" && env "$@" "$wine" "$windows" $win_words > "$work/win.out" 2> "$work/win.err" < /dev/null)
  echo "exit $?" >> "$work/win.out"
  wine_text_lines "$work/win.err" || { echo "$name: a line of the stderr does not end in CR LF"; failed=1; }
  for stream in out err; do
    sed "s#$work/win#$work/lin#g" "$work/win.$stream" > "$work/win.$stream.same"
    if [ "$strip" = 1 ]; then
      sed -i 's/ ([^()]*)$//' "$work/lin.$stream" "$work/win.$stream.same"
    fi
    # The Linux build's hint at the Z: drive, which Windows, with drives of
    # its own, need not give.
    sed -i '/^Absolute paths are written with the drive Z:/d' "$work/lin.$stream" "$work/win.$stream.same"
    if ! cmp -s "$work/lin.$stream" "$work/win.$stream.same"; then
      echo "$name: the std$stream differs (< Linux, > Windows)"
      diff "$work/lin.$stream" "$work/win.$stream.same"
      failed=1
    fi
  done
  snapshot "$work/lin" > "$work/lin.tree"
  snapshot "$work/win" > "$work/win.tree"
  if ! cmp -s "$work/lin.tree" "$work/win.tree"; then
    echo "$name: the trees differ (< Linux, > Windows)"
    diff "$work/lin.tree" "$work/win.tree"
    failed=1
  fi
}

# The cases: name | setup in each side | the program's words | options.
# The setups may call these: a destination as an earlier run left it, then a
# newer or an older source file; extra entries in that destination.
helpers='made() { cp -a src/. dst; }
newer() { made; printf "changed\n" > src/a.txt; touch -d "2021-01-01 00:00:00" src/a.txt; }
older() { made; printf "older\n" > src/a.txt; touch -d "2001-01-01 00:00:00" src/a.txt; }
extra() { made; printf extra > dst/extra.txt; mkdir -p dst/xdir/in; printf in > dst/xdir/in/f;
  printf back > dst/back.txt; touch -d "2022-01-01" dst/back.txt; }
hidden() { setfattr -n user.DOSATTRIB -v "\"$1\"" "$2"; }
deep() { d=src; i=0; while [ $i -lt 300 ]; do d=$d/d; i=$((i + 1)); done; mkdir -p "$d"; printf deep > "$d/f.txt"; }'
while IFS='|' read -r name setup words options; do
  [ -n "$name" ] || continue
  case "$name" in \#*) continue ;; esac
  run_case "$name" "$setup" "$words" "$options"
done << 'TABLE'
a first copy|:|src dst /S|
a first copy by Z: paths|:|@Z@/src @Z@\dst /S|
a first copy, every action told|:|src dst /S /V|
a first copy without /S|:|src dst|
subdirectories made without /S|:|src dst /C|
nothing to do|made|src dst /S /V|
a newer source|newer|src dst /S|
an older source is kept by default|older|src dst /S /V|
an older source with /N|older|src dst /S /N|
the older version with /O|newer|src dst /S /O /V|
the same time, another size|made; printf longer-text >> dst/a.txt; touch -d "2020-06-15 12:34:56" dst/a.txt|src dst /S /V|
never overwrite with /X|newer|src dst /S /X /V|
only updates with /U|newer; rm dst/b.TXT|src dst /S /U /V|
the list alone|newer|src dst /S /L /V|
both ways|newer; printf both > dst/c.doc; touch -d "2023-03-03" dst/c.doc; printf only > dst/only.txt|src dst /S /E /V|
both ways, listed|newer; printf only > dst/only.txt|src dst /S /E /L|
extra files and directories deleted|extra|src dst /S /D /V|
deletions listed|extra|src dst /S /D /L|
deletions both ways refused or done|extra|src dst /S /D /E|
quiet|extra|src dst /S /D /Q|
a pattern with *|:|src\*.TXT dst /S|
a pattern with ?|:|src/?.txt dst|
a pattern in a subdirectory|:|src\sub\*.bin dst|
a read-only source|chmod a-w src/a.txt src/sub/big.bin|src dst /S|
a read-only target replaced|newer; chmod a-w dst/a.txt|src dst /S /V|
hidden and system sources|hidden 0x2 src/a.txt; hidden 0x4 src/sub/big.bin|src dst /S /V|bits
hidden and system targets replaced|newer; hidden 0x2 dst/a.txt; hidden 0x6 dst/b.TXT; touch -d 2021-05-05 src/b.TXT|src dst /S /V|bits
read-only, hidden and system at once|hidden 0x6 src/a.txt; chmod a-w src/a.txt|src dst /S /V|bits
read-only and hidden over a target|newer; hidden 0x2 src/a.txt; chmod a-w src/a.txt|src dst /S /V|bits
a hidden directory|hidden 0x2 src/sub|src dst /S /V|bits
a directory where a file is|made; rm dst/sub/deeper/x.dat; mkdir dst/sub/deeper/x.dat; touch src/sub/deeper/x.dat|src dst /S|reasons
a file where a directory is|printf f > dst; :|src/sub dst /S|reasons
a file where a subdirectory is|mkdir dst; printf f > dst/sub|src dst /S|reasons
names with letters beyond ASCII|d=$(printf "src/\303\234ber/\303\246\303\270"); mkdir -p "$d"; printf u > "$d/$(printf "\303\251t\303\251.txt")"|src dst /S /V|
a file of several MiB|cp "$W/big.bin" src/sub/big.bin|src dst /S|
a file of several MiB replaced|made; cp "$W/big.bin" src/sub/big.bin|src dst /S /V|
a path longer than MAX_PATH|d=src; for i in 1 2 3 4 5 6; do d=$d/$(printf "%060d" $i); done; mkdir -p "$d"; printf long > "$d/long.txt"|src dst /S /V|
last writes apart by less than two seconds|made; printf other > dst/a.txt; touch -d "2020-06-15 12:34:57" dst/a.txt|src dst /S /V|
last writes with fractions of a second|touch -d "2020-06-15 12:34:56.123456789" src/a.txt; touch -d "2019-02-03 04:05:06.999999999" src/sub/big.bin|src dst /S|
a read-only extra file deleted|extra; chmod a-w dst/extra.txt dst/xdir/in/f|src dst /S /D /V|
a hidden and system extra file deleted|extra; hidden 0x6 dst/extra.txt; hidden 0x2 dst/xdir|src dst /S /D /V|bits
a nested tree|mkdir -p src/n1/n2/n3/n4/n5/n6/n7/n8; printf deep > src/n1/n2/n3/n4/n5/n6/n7/n8/deep.txt|src dst /S|
a tree of 300 levels|deep|src dst /S|
a tree of 300 levels at rest, both ways|deep; made|src dst /S /E /V|
a tree of 300 levels with extra files|deep; made; printf x > "dst${d#src}/extra.txt"; mkdir "dst${d#src}/x"|src dst /S /D /V|
a source inside the destination|:|src/sub src /S|
the destination inside the source|:|src src/sub/inner /S|
the same directory twice|:|src src /S|
a missing source|:|nosuch dst /S|reasons
a missing source pattern|:|src/*.none dst|
a source below a file|:|src/a.txt/x dst|reasons
a bad switch|:|src dst /Y|
switches run together|:|src dst /S /DV|
a switch of another tool|:|src dst /E /DCOPY:T|
a named file|:|src/sub/big.bin dst /S|
a destination that is a file|:|src src/a.txt|
a command file line too long|printf 'src dst1\nsrc dst2%09000d /S\nsrc dst3\n' 0 > cmds|@cmds|
quoted words in a command file|printf '"src" "my dst" /S\nsrc,"a;b c"\n' > cmds|@cmds|
a quote left open|printf 'src dst1\nsrc "dst 2\nsrc dst3\n' > cmds|@cmds|
a Linux path taken for a switch|:|src /tmp/x|
switches that exclude each other|:|src dst /X /U|
no words at all|:||
one word alone|:|src|
--help|:|--help|
--version|:|--version|
a word beginning with -|:|src dst -s|
a command file|printf 'src dst1\nsrc/sub dst2 /S\n# done\n' > cmds|@cmds|
a command file with DOS line ends|printf 'src dst1\r\nsrc/sub dst2\r\n\032src dst3\r\n' > cmds|@cmds /V|
a command file's switches from the command line|printf 'src dst1\nsrc dst2 /L\n' > cmds|@cmds /S|
nested command files|printf '@inner /S\nsrc/sub dst2\n' > cmds; printf 'src dst1\n' > inner|@cmds|
a command file line without both paths|printf 'src dst1\nonlyone\nsrc dst2\n' > cmds|@cmds|
a missing command file|:|@missing|reasons
environment references|printf '%%<FROM> dst%%%%1\n%%<UNSET>src/sub%%<UNSET> %%<TO>\n' > cmds|@cmds|env=FROM=src env=TO=two
a value of several words|printf '%%<PAIR>\n' > cmds|@cmds|env=PAIR=src,dst1,/S
identifiers without a value|printf 'src dst1%%OS_VERSION%%MACHINE\nsrc/sub dst%%2\n' > cmds|@cmds|
a reference without its >|printf 'src dst1 %%<dst2\n' > cmds|@cmds|
bindery references without a requester|printf 'src dst%%[!UN]1\nsrc/sub dst%%[NAME2\n' > cmds|@cmds|
a link back to its parent|ln -s .. src/sub/up|src dst /S|
a link back to an ancestor far up|mkdir -p src/sub/deeper/l3/l4; ln -s ../../../.. src/sub/deeper/l3/l4/up|src dst /S|
a source named through a link into the destination|mkdir -p dst/y/a; printf keep > dst/y/a/p.txt; ln -s dst/y/a lnk|lnk dst /S /D|
TABLE

# A file in use: another program holds the target (or the source) open
# without sharing it. The copy fails at once with the system's reason and
# the old target stays; nothing is left beside it. (Windows alone: Linux has
# no such lock.)
held_case() {
  name=$1 held=$2 expect_target=$3
  rm -rf "$work/held"
  mkdir -p "$work/held/dst"
  make_tree "$work/held"
  printf 'old target\n' > "$work/held/dst/a.txt"
  touch -d '2001-01-01' "$work/held/dst/a.txt"
  rm -f "$work/hold.in" "$work/hold.out"
  mkfifo "$work/hold.in"
  (cd "$work/held" && "$wine" "$holder" "$held" < "$work/hold.in" > "$work/hold.out" 2>&1) &
  holding=$!
  exec 8> "$work/hold.in"
  # Until the holder has the file (a start of Wine, not a measured time).
  tries=0
  until grep -q held "$work/hold.out" 2> /dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -gt 600 ] || ! kill -0 "$holding" 2> /dev/null; then
      echo "$name: the holder did not start:"; cat "$work/hold.out"; failed=1
      exec 8>&-; wait "$holding"; return
    fi
    sleep 0.1
  done
  # Not the holder's input to this run: a wineserver it started would keep
  # it open, and the holder would never end.
  (cd "$work/held" && "$wine" "$windows" src dst > "$work/held.out" 2> "$work/held.err" < /dev/null 8>&-)
  code=$?
  exec 8>&-
  wait "$holding"
  ran=$((ran + 1))
  problem=
  [ "$code" = 1 ] || problem="exit $code, not 1"
  grep -q "a.txt.*(.*)" "$work/held.err" || problem="$problem; no error with a reason for a.txt"
  [ "$(cat "$work/held/dst/a.txt")" = "$expect_target" ] || problem="$problem; the target changed"
  leftovers=$(find "$work/held/dst" -name '.~synmir-*')
  [ -z "$leftovers" ] || problem="$problem; left behind: $leftovers"
  [ -f "$work/held/dst/b.TXT" ] || problem="$problem; the other files were not copied"
  if [ -n "$problem" ]; then
    echo "$name: $problem"
    cat "$work/held.out" "$work/held.err"
    failed=1
  fi
}
if [ ! -f "$holder" ]; then
  echo "NOTICE: no $holder (built with the Windows tests): the cases of files in use are left out"
elif [ -z "${SYNMIR_AGREEMENT_CASES:-}" ]; then
  held_case "a target in use" 'dst\a.txt' "old target"
  held_case "a source in use" 'src\a.txt' "old target"
fi

# A link on a written side that leads out of the tree: what lies behind it
# stays. Wine shows a Unix link as a plain directory, so the Linux build's
# words (it removes the link itself) are not the measure here; the files
# behind it are. (Windows alone.)
outside_link_case() {
  rm -rf "$work/linked"
  mkdir -p "$work/linked/src" "$work/linked/dst/real/deeper" "$work/linked/outside"
  printf keep > "$work/linked/outside/p.txt"
  printf gone > "$work/linked/dst/real/deeper/f"
  ln -s ../outside "$work/linked/dst/l"
  (cd "$work/linked" && "$wine" "$windows" src dst /S /D > "$work/linked.out" 2> "$work/linked.err" < /dev/null)
  ran=$((ran + 1))
  problem=
  [ "$(cat "$work/linked/outside/p.txt" 2> /dev/null)" = keep ] || problem="the file behind the link is gone"
  [ ! -e "$work/linked/dst/real" ] || problem="$problem; the extra directory stayed"
  if [ -n "$problem" ]; then
    echo "a link out of the destination: $problem"
    cat "$work/linked.out" "$work/linked.err"
    failed=1
  fi
}
[ -n "${SYNMIR_AGREEMENT_CASES:-}" ] || outside_link_case

[ "$ran" -gt 0 ] || { echo "no case matches ${SYNMIR_AGREEMENT_CASES:-}"; exit 1; }
[ "$failed" = 0 ] && echo "synmir.exe under Wine and the Linux build agree ($ran cases)"
exit $failed
