# Shared build rules: one static library per area, warnings, sanitizers, precompiled headers.

set(BRISVANE_ROOT ${CMAKE_SOURCE_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/SuiteTests.cmake)

# Flags for every target of ours (not for third-party code).
add_library(brisvane_flags INTERFACE)
# -pthread everywhere: every area is threaded, and a precompiled header only fits code built with
# the same -pthread (_REENTRANT) setting, which some pkg-config flags (glib) add.
target_compile_options(brisvane_flags INTERFACE -Wall -Wextra -Wpedantic -pthread)
if(BRISVANE_WERROR)
  target_compile_options(brisvane_flags INTERFACE -Werror)
endif()
# GCC collects its own garbage whenever its heap has grown by a share of itself: with a larger
# starting heap and share it collects far less often, a tenth less compile time for about a sixth
# more memory per compile (a test batch: 27.5 s to 24.7 s, 785 MB to 906 MB).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(brisvane_flags INTERFACE --param=ggc-min-expand=100
                         --param=ggc-min-heapsize=262144)
endif()
if(BRISVANE_SANITIZE)
  target_compile_options(brisvane_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  # The undefined-behaviour checks on every memory access (alignment, null, object size, pointer
  # overflow) cost a third of this tree's compile; AddressSanitizer already stops a bad
  # dereference or an overrun where it happens. A small machine leaves them out (see Makefile).
  if(NOT BRISVANE_UBSAN_ACCESS_CHECKS)
    target_compile_options(brisvane_flags INTERFACE
                           -fno-sanitize=alignment,null,object-size,pointer-overflow)
  endif()
  target_link_options(brisvane_flags INTERFACE -fsanitize=address,undefined)
  # The sanitisers' per-check records hold pointers, millions of them in a test program; in a
  # position-independent executable the loader relocates each one at every start, which costs
  # more than many tests themselves (each test runs in its own process).
  target_link_options(brisvane_flags INTERFACE
                      $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
if(BRISVANE_TSAN)
  target_compile_options(brisvane_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(brisvane_flags INTERFACE -fsanitize=thread)
endif()

# The heavy standard and third-party headers, precompiled once and reused by every target.
add_library(brisvane_pch STATIC ${BRISVANE_ROOT}/cmake/pch.cpp)
target_link_libraries(brisvane_pch PUBLIC brisvane_flags nlohmann_json::nlohmann_json fmt::fmt)
set(BRISVANE_PCH_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <functional> <map> <memory>
  <mutex> <optional> <set> <string> <string_view> <thread> <unordered_map> <variant> <vector>
  <nlohmann/json.hpp> <fmt/format.h>)
target_precompile_headers(brisvane_pch PUBLIC ${BRISVANE_PCH_HEADERS})
set_target_properties(brisvane_pch PROPERTIES UNITY_BUILD OFF)

# The libraries' test programs share one of their own: the same headers and GoogleTest's and
# GoogleMock's, which every test batch includes and which took a second and more of each batch's
# compile in the sanitised tree. Only a tree that builds those tests makes it (tests/CMakeLists.txt).
function(brisvane_test_pch)
  add_library(brisvane_test_pch STATIC ${BRISVANE_ROOT}/cmake/pch.cpp)
  target_link_libraries(brisvane_test_pch PUBLIC brisvane_flags nlohmann_json::nlohmann_json fmt::fmt
                        GTest::gtest GTest::gmock)
  target_precompile_headers(brisvane_test_pch PUBLIC ${BRISVANE_PCH_HEADERS} <gtest/gtest.h>
                            <gmock/gmock.h>)
  set_target_properties(brisvane_test_pch PROPERTIES UNITY_BUILD OFF)
endfunction()

# brisvane_unity(<out-var> <name> <root> <sources>...)
# Groups sources into batch files that include them by their path relative to <root>, a folder on
# the include path, so a batch's text is the same in every clone and ccache hits across clones.
# Files are rewritten only when their text changes.
function(brisvane_unity out_var name root)
  set(sources ${ARGN})
  if(NOT BRISVANE_UNITY)
    set(${out_var} ${sources} PARENT_SCOPE)
    return()
  endif()
  list(SORT sources)
  set(result "")
  set(text "")
  set(count 0)
  set(index 0)
  set(dir ${CMAKE_BINARY_DIR}/unity/${name})
  foreach(src ${sources})
    file(RELATIVE_PATH rel ${root} ${src})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL BRISVANE_UNITY_BATCH_SIZE)
      file(CONFIGURE OUTPUT ${dir}/unity_${index}.cpp CONTENT "${text}" @ONLY)
      list(APPEND result ${dir}/unity_${index}.cpp)
      set(text "")
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  if(count GREATER 0)
    file(CONFIGURE OUTPUT ${dir}/unity_${index}.cpp CONTENT "${text}" @ONLY)
    list(APPEND result ${dir}/unity_${index}.cpp)
  endif()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# brisvane_area(<name> DIR <dir> [DEPS <targets>...] [EXCLUDE <subdirs>...])
# Makes the static library zarodido_<name> from every .cpp below <dir> (except excluded subfolders,
# which are areas of their own). Headers are included from core/ ("Support/JSON/JSON.h").
function(brisvane_area name)
  cmake_parse_arguments(A "" "DIR;PREFIX" "DEPS;EXCLUDE" ${ARGN})
  if(NOT A_PREFIX)
    set(A_PREFIX zarodido)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  foreach(ex ${A_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${A_DIR}/${ex}/")
  endforeach()
  set(target ${A_PREFIX}_${name})
  set_property(GLOBAL APPEND PROPERTY BRISVANE_AREAS ${target})
  if(NOT sources)
    # An area of headers only (or not started yet) is an interface library.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${BRISVANE_ROOT}/core)
    target_link_libraries(${target} INTERFACE brisvane_flags ${A_DEPS})
    set_property(TARGET ${target} PROPERTY BRISVANE_AREA_DIR ${A_DIR})
    return()
  endif()
  brisvane_unity(sources ${target} ${BRISVANE_ROOT}/core ${sources})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${BRISVANE_ROOT}/core)
  target_link_libraries(${target} PUBLIC brisvane_flags ${A_DEPS})
  target_precompile_headers(${target} REUSE_FROM brisvane_pch)
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json fmt::fmt)
  set_property(TARGET ${target} PROPERTY BRISVANE_AREA_DIR ${A_DIR})
endfunction()

# brisvane_sanitised_only(<sources-var>)
# Tests in a folder named "sanitized" need what only a sanitised tree has (the sanitizers'
# allocator hooks, say): a tree without sanitizers neither builds nor registers them, so that a
# precondition it lacks is never reported as a failure, nor the test as skipped.
function(brisvane_sanitised_only out_var)
  set(sources ${${out_var}})
  if(NOT BRISVANE_SANITIZE AND NOT BRISVANE_TSAN)
    list(FILTER sources EXCLUDE REGEX "/sanitized/")
  endif()
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()

# brisvane_tests(<name> DIR <dir> LIBS <targets>... [LABELS <labels>...] [EXCLUDE <subdirs>...])
# One test executable per area, from every .cpp below <dir>, run through CTest: a program of
# tests against servers (label peer) as one CTest test per case, any other as one per suite
# (SuiteTests.cmake; a case skipped on purpose shows in its suite's output, and the suite passes
# when the rest does). gtest_discover_tests counts a test that printed "[  SKIPPED ]" as skipped.
# Only a deliberate GTEST_SKIP (with its reason) prints it: the test mains print a test whose
# suite could not be set up (a support file or server missing) as not run and exit with a
# failure (tests/support/SetUpFailures.h), so CTest reports it failed.
function(brisvane_tests name)
  cmake_parse_arguments(T "" "DIR" "LIBS;LABELS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${T_DIR}/*.cpp)
  foreach(ex ${T_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${T_DIR}/${ex}/")
  endforeach()
  brisvane_sanitised_only(sources)
  if(NOT sources)
    return()
  endif()
  # Test files share more of their text (GoogleTest's and GoogleMock's templates, the support
  # fixtures) than a library's sources do: their batches may be larger (Makefile).
  set(BRISVANE_UNITY_BATCH_SIZE ${BRISVANE_TEST_UNITY_BATCH_SIZE})
  brisvane_unity(sources ${name} ${BRISVANE_ROOT}/tests ${sources})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_LIBS} brisvane_test_main GTest::gmock
                        nlohmann_json::nlohmann_json fmt::fmt)
  target_include_directories(${name} PRIVATE ${BRISVANE_ROOT}/tests ${BRISVANE_ROOT}/core)
  target_precompile_headers(${name} REUSE_FROM brisvane_test_pch)
  if("peer" IN_LIST T_LABELS)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${T_LABELS}"
                         DISCOVERY_TIMEOUT 60)
  else()
    brisvane_suite_tests(${name} LABELS ${T_LABELS})
  endif()
endfunction()

# Writes "<area dir>|<dir of each area it links directly>" lines for the include-direction test.
function(brisvane_write_area_graph file)
  get_property(areas GLOBAL PROPERTY BRISVANE_AREAS)
  set(text "")
  foreach(area ${areas})
    get_target_property(dir ${area} BRISVANE_AREA_DIR)
    get_target_property(type ${area} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${area} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${area} LINK_LIBRARIES)
    endif()
    set(line "${dir}")
    foreach(dep ${links})
      if(dep IN_LIST areas)
        get_target_property(depdir ${dep} BRISVANE_AREA_DIR)
        string(APPEND line "|${depdir}")
      endif()
    endforeach()
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()

# brisvane_agent_library(<target> DIR <dir> [DEPS <targets>...])
# A static library of the agent-access side (agent/): every .cpp below <dir>, headers included from
# agent/ ("MCPKit/MCP.h"), in unity batches with the shared precompiled header. It is listed with
# the areas so that the include-direction test checks it against what it links.
function(brisvane_agent_library target)
  cmake_parse_arguments(A "" "DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  set_property(GLOBAL APPEND PROPERTY BRISVANE_AREAS ${target})
  brisvane_unity(sources ${target} ${BRISVANE_ROOT}/agent ${sources})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${BRISVANE_ROOT}/agent)
  target_link_libraries(${target} PUBLIC brisvane_flags ${A_DEPS})
  target_precompile_headers(${target} REUSE_FROM brisvane_pch)
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json fmt::fmt)
  set_property(TARGET ${target} PROPERTY BRISVANE_AREA_DIR ${A_DIR})
endfunction()
