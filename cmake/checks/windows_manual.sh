#!/bin/sh
# The Windows zip's manual speaks Windows: no Linux paths, shell quoting,
# crontab or export; every shipped example is in it, and no example ends in
# .cmd or .bat, which cmd.exe would run as a batch file.
#   cmake/checks/windows_manual.sh SOURCE_DIR
cd "$1" || exit 1
text=docs/synmir-windows.txt
found=$(grep -nE "Z:[/\\]|(^|[[:space:]])'[^'()]|crontab|\<cron\>|\<export\>|[$]HOME|/usr/|/proc|/media/|/tmp/|[gs]etfattr|DOSATTRIB|\<TZ\>" "$text")
[ -z "$found" ] || { echo "$text has Linux habits:"; printf '%s\n' "$found"; exit 1; }
status=0
for example in examples/*.syn; do
  grep -qF "$(basename "$example")" "$text" || { echo "$text does not name $example"; status=1; }
done
for example in examples/*.cmd examples/*.bat; do
  [ ! -e "$example" ] || { echo "$example would run as a batch file"; status=1; }
done
exit $status
