# The Windows zip: synmir.exe with its manual page as text, the README, the
# licence, the documents the README links and the examples, in one folder
# that runs as it is unpacked (no installer, no registry):
#   cmake --build build-win && (cd build-win && cpack -G ZIP)
install(TARGETS synmir RUNTIME DESTINATION .)

# The page as plain text with Windows line ends, for Notepad and `type`;
# rendered where groff is found (the cross build's machine), else the page's
# source goes as it is.
find_program(SYNMIR_GROFF groff)
if(SYNMIR_GROFF)
  set(SYNMIR_MANUAL_TEXT ${CMAKE_BINARY_DIR}/synmir.txt)
  add_custom_command(OUTPUT ${SYNMIR_MANUAL_TEXT}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${SYNMIR_GROFF} -DPAGE=${CMAKE_SOURCE_DIR}/synmir.1
            -DTEXT=${SYNMIR_MANUAL_TEXT} -P ${CMAKE_SOURCE_DIR}/cmake/manual_text.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/synmir.1 ${CMAKE_SOURCE_DIR}/cmake/manual_text.cmake VERBATIM)
  add_custom_target(synmir_manual_text ALL DEPENDS ${SYNMIR_MANUAL_TEXT})
  install(FILES ${SYNMIR_MANUAL_TEXT} DESTINATION .)
else()
  install(FILES synmir.1 DESTINATION .)
endif()
install(FILES README.md DESTINATION .)
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES docs/DESIGN.md docs/NETWARE.md docs/PERFORMANCE.md docs/RELIABILITY.md DESTINATION docs)
file(GLOB SYNMIR_EXAMPLES CONFIGURE_DEPENDS examples/*.cmd)
install(FILES ${SYNMIR_EXAMPLES} examples/netware.txt DESTINATION examples)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME synmir)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Synmir authors")
set(CPACK_PACKAGE_FILE_NAME synmir-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
include(CPack)
