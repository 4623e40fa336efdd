# kx_library(<name> [SINGLE_THREADED] DEPS <libs...> [PRIVATE_DEPS <libs...>]
#            [TEST_DEPS <libs...>] [TESTING_DEPS <libs...>])
# One library per subsystem folder: every .cpp of the folder except *_test.cpp
# and *_fuzz.cpp goes into the library, every *_test.cpp into one test program
# that CTest runs. With KX_UNITY the library's files are compiled in batches
# too (a file that does not fit one: SKIP_UNITY_BUILD_INCLUSION). New files
# are picked up without touching CMake. A file
# whose name ends in _posix (before .cpp or _test.cpp) is built only for
# POSIX systems, one ending in _win32 only for Windows. SINGLE_THREADED: the
# library and its tests start no thread and take no callback from another
# one, so a ThreadSanitizer build, which has nothing to check there, leaves
# the test program out (whoever adds a thread there drops the word).
# Test doubles stay out of the product: a folder's *_fake.cpp files and
# *_testing.h headers make up <name>_testing (header-only if there is no
# fake), which links <name> and TESTING_DEPS and which only test programs
# link. The folder's own test program links it.
# kx_path_for_tests(<var> <path>)
# <path> as a test program of the current folder sees it: absolute, or in a
# Windows build relative to the folder (the tests' working directory).
function(kx_path_for_tests var path)
  if(WIN32)
    file(RELATIVE_PATH _rel ${CMAKE_CURRENT_SOURCE_DIR} ${path})
    if(_rel STREQUAL "")
      set(_rel ".")
    endif()
    set(${var} "${_rel}" PARENT_SCOPE)
  else()
    set(${var} "${path}" PARENT_SCOPE)
  endif()
endfunction()

# kx_test_headers(<target>)
# GoogleTest's and GoogleMock's headers are most of every test file's work:
# they are compiled once per build (kx_test_pch) and every test program uses
# that (the Windows build took 132 s on this machine's 15 cores without, 52 s
# with). With KX_UNITY a test program's files are compiled in batches.
function(kx_test_headers target)
  target_precompile_headers(${target} REUSE_FROM kx_test_pch)
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
  # With the headers precompiled GCC 12 inlines std::string copies in the
  # tests differently and takes them for out-of-bounds memcpy (the false
  # positives of GCC bugs 105329 and 105651, as -Wrestrict elsewhere).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
  if(KX_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
  endif()
endfunction()

# kx_add_tests(<target> [WORKING_DIRECTORY <dir>] [ENVIRONMENT <var=value>...])
# The test program's tests for CTest: natively one CTest test per GoogleTest
# test. Under Wine each start of a program costs half a second to two, more
# than most tests take, so there the program runs in KX_WINE_SHARDS parts
# (GoogleTest's sharding: every test in exactly one part), each a CTest test
# whose output names its failing tests.
set(KX_WINE_SHARDS 4 CACHE STRING "CTest tests per test program under Wine")
function(kx_add_tests target)
  cmake_parse_arguments(KX "" "WORKING_DIRECTORY" "ENVIRONMENT" ${ARGN})
  if(NOT KX_WORKING_DIRECTORY)
    set(KX_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    set(_props)
    if(KX_ENVIRONMENT)
      set(_props PROPERTIES ENVIRONMENT "${KX_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 WORKING_DIRECTORY ${KX_WORKING_DIRECTORY} ${_props})
    return()
  endif()
  math(EXPR _last "${KX_WINE_SHARDS} - 1")
  foreach(_i RANGE ${_last})
    add_test(NAME ${target}:${_i} COMMAND ${target} WORKING_DIRECTORY ${KX_WORKING_DIRECTORY})
    set(_env GTEST_TOTAL_SHARDS=${KX_WINE_SHARDS} GTEST_SHARD_INDEX=${_i} ${KX_ENVIRONMENT})
    set_tests_properties(${target}:${_i} PROPERTIES ENVIRONMENT "${_env}")
  endforeach()
endfunction()

function(kx_library name)
  cmake_parse_arguments(KX "SINGLE_THREADED" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TESTING_DEPS" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB _fuzz CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  file(GLOB _fakes CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fake.cpp)
  file(GLOB _testing_headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_testing.h)
  set(_srcs ${_all})
  foreach(_list _tests _fuzz _fakes)
    if(${_list})
      list(REMOVE_ITEM _srcs ${${_list}})
    endif()
  endforeach()
  if(WIN32)
    set(_other_platform "_posix(_test)?\\.cpp$")
  else()
    set(_other_platform "_win32(_test)?\\.cpp$")
  endif()
  list(FILTER _srcs EXCLUDE REGEX ${_other_platform})
  list(FILTER _tests EXCLUDE REGEX ${_other_platform})
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    if(KX_UNITY)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
    endif()
    target_link_libraries(${name} PUBLIC ${KX_DEPS} PRIVATE ${KX_PRIVATE_DEPS})
  else()
    # A subsystem that has only headers (on this system).
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${KX_DEPS})
  endif()
  if(_fakes)
    add_library(${name}_testing STATIC ${_fakes})
    target_link_libraries(${name}_testing PUBLIC ${name} ${KX_TESTING_DEPS})
  elseif(_testing_headers)
    add_library(${name}_testing INTERFACE)
    target_link_libraries(${name}_testing INTERFACE ${name} ${KX_TESTING_DEPS})
  endif()
  if(KX_TSAN AND KX_SINGLE_THREADED)
    set(_tests)
  endif()
  if(_tests)
    add_executable(${name}_test ${_tests})
    if(TARGET ${name}_testing)
      target_link_libraries(${name}_test PRIVATE ${name}_testing)
    endif()
    target_link_libraries(${name}_test PRIVATE ${name} ${KX_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    kx_test_headers(${name}_test)
    # The project root for test data. A Windows program holds no path of the
    # build machine: there it is relative to the test's working folder.
    kx_path_for_tests(_root ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${name}_test PRIVATE KX_SOURCE_DIR="${_root}")
    kx_add_tests(${name}_test WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endfunction()
