# twoway.cmd: make docs and laptop equal; of each file the newest version wins.
# A file that one side lacks is copied to it; nothing is deleted.
# Run it from the directory that holds docs and laptop:
#   synmir @twoway.cmd /V
# A subdirectory that only laptop holds is made in docs, but a run does not
# enter a directory it has just made on the source side; the second line
# fills it. Pairs already equal are left alone, so the second line costs little.
docs  laptop  /E /S
docs  laptop  /E /S
