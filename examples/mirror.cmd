# mirror.cmd: make backup an exact copy of docs, subdirectories included.
# New and changed files are copied into backup; what docs no longer holds,
# files and directories alike, is deleted from backup. docs is not changed.
# Run it from the directory that holds docs (backup is made when missing):
#   synmir @mirror.cmd          mirror
#   synmir @mirror.cmd /V       mirror and report every action
#   synmir @mirror.cmd /L /V    show what it would do, change nothing
docs  backup  /S /D
