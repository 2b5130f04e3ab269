# Sourced by the DOS test scripts.
# The host's plain log starts each error message on a line of its own and
# ends it with the system's reason in parentheses; the DOS screen continues
# the line (after anything but the banner) and shows the bare message.
dos_messages() {
  sed -E 's/^(Error [0-9]+ : .*) \([^()]*\)$/\1/' |
    awk '/^Error [0-9]+ : / && NR > 1 && prev != "" && index(prev, "Synmir v") != 1 { prev = prev $0; next }
         { if (NR > 1) print prev; prev = $0 } END { print prev }'
}
