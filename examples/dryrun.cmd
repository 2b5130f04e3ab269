# dryrun.cmd: the mirror of mirror.cmd as a dry run. Every file and directory
# that it would copy, delete, make or remove is listed (/L, list only; /V,
# every action), and nothing is changed.
# Run it from the directory that holds docs:
#   synmir @dryrun.cmd
# The summary has the lines that the command line's own switches ask for;
# given there too, they make it count the deletions and say "List mode!":
#   synmir @dryrun.cmd /S /D /L
docs  backup  /S /D /L /V
