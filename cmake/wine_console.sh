#!/bin/sh
# The Windows program's screen on a console: synmir.exe runs under Wine in a
# tmux pane (Wine gives it a console on the pane's terminal), the Linux
# program in another pane of the same size, each on a tree of its own made
# alike, and the two screens read back, with their cursors, must be the same.
#   cmake/wine_console.sh SOURCE_DIR LINUX_SYNMIR
# synmir.exe is the one cmake/wine_common.sh builds from SOURCE_DIR. Exit 77
# (skipped) where Wine, the cross compiler or tmux is missing, or where Wine
# cannot start or gives no console.
set -u
source_dir=$1
linux=$2
command -v tmux > /dev/null 2>&1 || { echo "SKIPPED: no tmux: the Windows console is not checked here"; exit 77; }
. "$(dirname "$0")/wine_common.sh"
wine_prepare "$source_dir"
windows=$windows_build/synmir.exe
work=$(mktemp -d) || exit 1
# A server of its own for each screen: one just killed may still hold its
# socket.
panes=0
socket=$work/tmux0
trap 'tmux -S "$socket" kill-server 2> /dev/null; rm -rf "$work"' EXIT

# Runs COMMAND in a COLUMNS x ROWS pane that starts blank, the cursor at the
# top left, and prints the screen it leaves and the cursor.
screen() {
  columns=$1 rows=$2 command=$3
  panes=$((panes + 1))
  socket=$work/tmux$panes
  cat > "$work/run.sh" <<EOF
printf '\033[H\033[2J'
$command
tmux -S '$socket' wait-for -S done
exec sleep 600
EOF
  env LANG=C.UTF-8 LC_ALL= tmux -S "$socket" -f /dev/null new-session -d -x "$columns" -y "$rows" \
    sh "$work/run.sh" || return 1
  timeout 60 tmux -S "$socket" wait-for "done"
  # The signal may overtake output that tmux has yet to read from the pane:
  # the screen is taken once two looks a moment apart agree. Blanks at a
  # row's end are left out: an erased cell and one written blank look
  # alike, but tmux keeps the one and not the other.
  last="" looks=0
  while :; do
    shot=$(tmux -S "$socket" capture-pane -p -N | sed 's/ *$//'
           tmux -S "$socket" display-message -p 'cursor #{cursor_x},#{cursor_y}')
    looks=$((looks + 1))
    [ "$looks" -gt 1 ] && [ "$shot" = "$last" ] && break
    [ "$looks" -ge 100 ] && break
    last=$shot
    sleep 0.05
  done
  printf '%s\n' "$shot"
  tmux -S "$socket" kill-server 2> /dev/null
}

# One file and one directory a level, so that both list alike (Wine lists a
# directory in its own order): a newer file that /E /O answers on standard
# output, a UTF-8 name, and enough levels to scroll a small window.
make_tree() {
  rm -rf "$1"
  mkdir -p "$1/S" "$1/D"
  printf new > "$1/S/a.txt"
  printf old > "$1/D/a.txt"
  touch -d '2020-01-01 10:10' "$1/S/a.txt"
  touch -d '2020-01-01 10:00' "$1/D/a.txt"
  level=$1/S
  for i in 1 2 3 4 5 6 7 8 9; do
    level=$level/d$i
    mkdir "$level"
    printf x > "$level/f$i"
  done
  printf 'g' > "$1/S/d1/d2/$(printf 'Gr\303\274\303\237e')"
  rm "$1/S/d1/d2/f2"
}

# Does Wine give a console here? Where it only passes the terminal through,
# standard error is no console and the program prints plain text.
make_tree "$work/probe"
screen 80 25 "cd '$work/probe' && '$wine' '$windows' S D /W > /dev/null" > "$work/probe.screen"
grep -q '─' "$work/probe.screen" || {
  echo "skipped: Wine gives synmir.exe no console in a tmux pane"
  cat "$work/probe.screen"
  exit 77
}

failed=0
# compare LABEL COLUMNS ROWS REDIRECTION WORDS...
# A case whose screens differ runs once more, and fails when they differ
# again: Wine's console and tmux each draw in their own time, and a machine
# under load has once given a screen read a moment early. A fault in the
# program differs both times; the first difference is shown either way.
compare() {
  label=$1 columns=$2 rows=$3 redirection=$4
  shift 4
  for attempt in 1 2; do
    make_tree "$work/lin"
    make_tree "$work/win"
    screen "$columns" "$rows" "cd '$work/lin' && env LANG=C.UTF-8 LC_ALL= LC_CTYPE= '$linux' $* $redirection" \
      > "$work/lin.screen"
    screen "$columns" "$rows" "cd '$work/win' && '$wine' '$windows' $* $redirection" > "$work/win.screen"
    cmp -s "$work/lin.screen" "$work/win.screen" && return
    if [ "$attempt" = 1 ]; then
      echo "$label: the screens differ (< Linux, > Windows); once more"
    else
      echo "$label: the screens differ again (< Linux, > Windows)"
      failed=1
    fi
    diff "$work/lin.screen" "$work/win.screen"
  done
}

compare "no window: the report streamed" 80 25 "" S D /S /V
compare "streamed on a wider console" 100 30 "" S D /S /E /O /V
compare "window mode" 80 25 "" S D /S /W /V
compare "a small window that scrolls" 80 25 "" S D /S /W4 /V
compare "both ways, standard output on the screen" 80 25 "" S D /S /E /O /W4 /V
compare "standard output elsewhere" 80 25 "> '$work/out.txt'" S D /S /E /O /W4 /V
compare "the frame's last row is the screen's" 80 25 "" S D /S /W21 /V
compare "a console larger than the screen" 120 40 "" S D /S /W20 /V
compare "a console smaller than the screen: plain text" 79 25 "" S D /S /W
compare "too few rows: plain text" 80 24 "" S D /S /W /V
compare "an unknown switch" 100 30 "" S D /W5 /Y
[ "$failed" = 0 ] && echo "synmir.exe draws on a console under Wine what the Linux build draws on a terminal"
exit $failed
