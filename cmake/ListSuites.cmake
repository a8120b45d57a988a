# Run by CTest (see SuiteTests.cmake): asks a GoogleTest program for its tests and writes one
# CTest test per suite into <list_file>, which CTest then includes.
function(brisvane_list_suites program list_file labels environment working_dir)
  execute_process(COMMAND "${brisvane_cmake}" -E env ${environment} "${program}" --gtest_list_tests
                  WORKING_DIRECTORY "${working_dir}" TIMEOUT 60
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "listing the tests of ${program} failed (${result}):\n${output}${errors}")
  endif()
  # What follows a name ("# GetParam() = ...") may hold any text; names themselves are
  # identifiers and slashes. Keep the names alone, with nothing a CMake list would read.
  string(REGEX REPLACE "[ ]+#[^\n]*" "" output "${output}")
  string(REGEX REPLACE "[][;\\\\\"$]" "_" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([A-Za-z0-9_/]+)$" AND NOT suite STREQUAL "")
      # A disabled test, or a suite disabled whole, is left out, as a plain run of the program
      # leaves it out; a suite with nothing else in it is not registered.
      if(NOT suite MATCHES "(^|/)DISABLED_" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
        list(FIND suites "${suite}" found)
        if(found EQUAL -1)
          list(APPEND suites "${suite}")
        endif()
      endif()
    endif()
  endforeach()
  if(NOT suites)
    message(FATAL_ERROR "${program} listed no tests:\n${output}")
  endif()
  set(text "")
  foreach(suite IN LISTS suites)
    string(APPEND text "add_test([==[${suite}.*]==] [==[${program}]==] [==[--gtest_filter=${suite}.*]==])\n"
                       "set_tests_properties([==[${suite}.*]==] PROPERTIES WORKING_DIRECTORY [==[${working_dir}]==]")
    if(NOT labels STREQUAL "")
      string(APPEND text " LABELS [==[${labels}]==]")
    endif()
    if(NOT environment STREQUAL "")
      string(APPEND text " ENVIRONMENT [==[${environment}]==]")
    endif()
    string(APPEND text ")\n")
  endforeach()
  # Written whole, then put in place, so that a run reading the list never meets half of one.
  file(WRITE "${list_file}.new" "${text}")
  file(RENAME "${list_file}.new" "${list_file}")
endfunction()
