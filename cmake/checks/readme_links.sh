#!/bin/sh
# Every document that a shipped README links is shipped beside it: in the
# Debian package (.deb), in the Windows zip (.zip), or as a build directory
# installs it (DESTDIR, prefix /usr).
#   cmake/checks/readme_links.sh PACKAGE.deb | PACKAGE.zip | BUILD_DIR
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
case $1 in
  *.deb)
    dpkg-deb -x "$1" "$dir" || exit 1
    doc=$dir/usr/share/doc/synmir ;;
  *.zip)
    unzip -q "$1" -d "$dir" || exit 1
    doc=$(find "$dir" -mindepth 1 -maxdepth 1 -type d -name 'synmir-*') ;;
  *)
    DESTDIR="$dir" cmake --install "$1" --prefix /usr > "$dir/install.log" 2>&1 ||
      { cat "$dir/install.log"; exit 1; }
    doc=$dir/usr/share/doc/synmir ;;
esac
[ -f "${doc:-/nonexistent}/README.md" ] || { echo "$1: no README.md"; exit 1; }
# Links into the tree: no scheme (":") and no anchor of the README's own ("#").
missing=$(grep -o '](\([^)#:]*\))' "$doc/README.md" | sed 's/^](//; s/)$//' | sort -u |
  while IFS= read -r link; do [ -e "$doc/$link" ] || echo "$link"; done)
[ -z "$missing" ] || {
  printf '%s\n' "$missing" | while IFS= read -r link; do
    echo "$1: the README links $link, which is not beside it"
  done
  exit 1
}
