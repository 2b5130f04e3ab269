# The Windows zip: synmir.exe with its manual as text, the README, the
# licence, the documents the README links and the examples, in one folder
# that runs as it is unpacked (no installer, no registry):
#   cmake --build build-win && (cd build-win && cpack -G ZIP)
install(TARGETS synmir RUNTIME DESTINATION .)

# The manual written for Windows (drive letters, cmd.exe's quoting, the Task
# Scheduler), kept as text in docs/, with the version filled in and Windows
# line ends for Notepad and `type`.
configure_file(docs/synmir-windows.txt ${CMAKE_BINARY_DIR}/synmir.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/synmir.txt DESTINATION .)
install(FILES README.md DESTINATION .)
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES docs/DESIGN.md docs/NETWARE.md docs/PERFORMANCE.md docs/RELIABILITY.md DESTINATION docs)
# The example command files end in .syn, Synmir's own: not .cmd or .bat,
# which cmd.exe runs as batch files when their name is typed, and not .txt,
# which the network description examples/netware.txt already is.
file(GLOB SYNMIR_EXAMPLES CONFIGURE_DEPENDS examples/*.syn)
install(FILES ${SYNMIR_EXAMPLES} examples/netware.txt DESTINATION examples)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME synmir)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Synmir authors")
set(CPACK_PACKAGE_FILE_NAME synmir-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
include(CPack)
