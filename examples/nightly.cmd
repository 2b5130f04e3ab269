# nightly.cmd: copy docs into a directory named by the date, one a day:
# backup\2024-3-5 on 5 March 2024 (month and day have no leading zero).
# The directory backup must exist; the dated one is made. A second run on
# the same day copies only what changed since the first.
# Run it from the directory that holds docs and backup:
#   synmir @nightly.cmd 2>>nightly.log
# From cron the % signs are safe in here (crontab would take them itself):
#   30 2 * * *  cd "$HOME" && synmir @nightly.cmd 2>>nightly.log
# The date comes from the file server's clock when SYNMIR_NETWARE describes
# one, otherwise from this machine's.
docs  backup\%YEAR-%MONTH-%DAY\  /S
