# brisvane_suite_tests(<target> [LABELS <labels>...] [ENVIRONMENT <name=value>])
# Registers each test suite of a GoogleTest program as one CTest test ("<Suite>.*"), run in one
# process. A sanitised test program takes a quarter of a second of processor time to start and to
# check itself for leaks at its end, far more than most unit tests take to run: with one process
# per test, starting them was about half of the library tests' processor time. Programs whose
# tests wait on servers keep one test per process (gtest_discover_tests), so that their long cases
# still run side by side.
#
# The suites are listed when CTest runs (the program is asked for its tests whenever it or the
# lister is newer than its list), under the folder's test-list lock, as gtest_discover_tests'
# PRE_TEST mode lists cases.
function(brisvane_suite_tests target)
  cmake_parse_arguments(S "" "ENVIRONMENT" "LABELS" ${ARGN})
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  string(REPLACE ";" "-" labels "${S_LABELS}")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(brisvane_cmake [==[${CMAKE_COMMAND}]==])
set(program [==[$<TARGET_FILE:${target}>]==])
set(list_file [==[${list_file}]==])
if(EXISTS \"\${program}\")
  set(lister [==[${BRISVANE_ROOT}/cmake/ListSuites.cmake]==])
  if(NOT EXISTS \"\${list_file}\" OR \"\${program}\" IS_NEWER_THAN \"\${list_file}\"
     OR \"\${lister}\" IS_NEWER_THAN \"\${list_file}\")
    include(\"\${lister}\")
    brisvane_list_suites(\"\${program}\" \"\${list_file}\" [==[${labels}]==] [==[${S_ENVIRONMENT}]==]
                         [==[${CMAKE_CURRENT_BINARY_DIR}]==])
  endif()
  include(\"\${list_file}\")
else()
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
