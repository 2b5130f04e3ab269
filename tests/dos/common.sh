# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # the suites set root and build, and read host
# Sourced by the DOS suites (after they set root and build): their set-up,
# helpers for batch files and for comparing with the host build.

# The DOS programs, and the host build that the suites compare with.
build_programs() {
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$root/dos" -B "$build" >/dev/null
  cmake --build "$build"
  host=${SYNMIR_HOST:-$root/build/synmir}
  if [ -z "${SYNMIR_HOST:-}" ]; then
    [ -f "$root/build/CMakeCache.txt" ] || cmake -S "$root" -B "$root/build" >/dev/null
    cmake --build "$root/build" --target synmir >/dev/null
  fi
}

# A suite's title, its work directory (kept with KEEP=1) and its failures.
begin_suite() {
  echo "== $1"
  work=$(mktemp -d)
  [ -z "${KEEP:-}" ] || echo "keeping $work"
  trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
  failures=0
  current=""
}

fail() {
  echo "FAIL [$current] $*" >&2
  failures=$((failures + 1))
}

# DOSBox writes its default configuration into $HOME/.dosbox; ours comes
# from the command line.
write_dosbox_conf() {
  cat > "$1" <<'CONF'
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
}

# An "if errorlevel" chain that writes the exit code of the last program
# into FILE. DOSBox opens a line's redirection before it tests the line's
# condition, so each code has a label of its own.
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

# The host's plain log starts each error message on a line of its own and
# ends it with the system's reason in parentheses; the DOS screen continues
# the line (after anything but the banner) and shows the bare message.
dos_messages() {
  sed -E 's/^(Error [0-9]+ : .*) \([^()]*\)$/\1/' |
    awk '/^Error [0-9]+ : / && NR > 1 && prev != "" && index(prev, "Synmir v") != 1 { prev = prev $0; next }
         { if (NR > 1) print prev; prev = $0 } END { print prev }'
}
