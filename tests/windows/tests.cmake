# The Windows build's own tests, included from the WIN32 part of the top
# CMakeLists.txt: the file-services contract cases on the Windows services
# (synmir_windows_tests.exe) and a helper that holds a file open without
# sharing it (synmir_hold_file.exe). They run under Wine from the Linux
# build's checks. GoogleTest is built from its sources.
set(SYNMIR_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH "GoogleTest's sources, for the Windows tests")
if(NOT SYNMIR_TESTS)
  return()
endif()
if(NOT EXISTS ${SYNMIR_GTEST_SOURCE}/src/gtest-all.cc)
  message(NOTICE "GoogleTest's sources not found in ${SYNMIR_GTEST_SOURCE}: building synmir.exe without its tests")
  return()
endif()

add_library(synmir_windows_gtest STATIC ${SYNMIR_GTEST_SOURCE}/src/gtest-all.cc ${SYNMIR_GTEST_SOURCE}/src/gtest_main.cc)
target_include_directories(synmir_windows_gtest SYSTEM PUBLIC ${SYNMIR_GTEST_SOURCE}/include)
target_include_directories(synmir_windows_gtest PRIVATE ${SYNMIR_GTEST_SOURCE})

# The cases that hold on every implementation; the ones about modes, owners
# and links as Linux makes them stay in the host's files.
set(WINDOWS_PLATFORM_SOURCES ${WINDOWS_SOURCES})
list(REMOVE_ITEM WINDOWS_PLATFORM_SOURCES ${CMAKE_SOURCE_DIR}/platform/windows/main.cpp)
add_executable(synmir_windows_tests
  ${WINDOWS_PLATFORM_SOURCES}
  ${CMAKE_SOURCE_DIR}/tests/file_services_contract_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/file_services_operations_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/file_services_listed_status_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/file_services_finish_copy_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/file_services_remove_file_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/windows/windows_contract_platform.cpp
  ${CMAKE_SOURCE_DIR}/tests/windows/windows_files_in_use_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/windows/windows_probe_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/windows/windows_copy_workers_test.cpp)
target_include_directories(synmir_windows_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(synmir_windows_tests PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(synmir_windows_tests PRIVATE synmir_core synmir_windows_gtest shell32 advapi32)

add_executable(synmir_hold_file ${CMAKE_SOURCE_DIR}/tests/windows/hold_file.cpp)
target_compile_definitions(synmir_hold_file PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
if(MINGW)
  # wmain, for the wide path.
  target_link_options(synmir_hold_file PRIVATE -municode)
endif()
