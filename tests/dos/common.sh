# shellcheck shell=bash
# Sourced by the DOS suites: helpers for batch files and for comparing
# with the host build.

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
