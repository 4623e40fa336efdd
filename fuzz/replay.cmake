# Builds without libFuzzer (GCC): each fuzz target becomes a program that
# reads its inputs from files (replay_main.cpp), and its committed corpus,
# fuzz/corpus/<target>, runs through it as a CTest test. A target that no
# longer builds, or a seed that a change breaks, shows in every test run, in
# the sanitizer builds with their checks.

# Every library of the project, as the benchmarks take them: the linker
# takes from each only what the target uses.
function(kx_replay_libraries var dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(_type STREQUAL "STATIC_LIBRARY" AND _t MATCHES "^kx_" AND NOT _t MATCHES "_testing$")
      list(APPEND ${var} ${_t})
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_s IN LISTS _subdirs)
    kx_replay_libraries(${var} ${_s})
  endforeach()
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()
set(_kx_replay_libs)
kx_replay_libraries(_kx_replay_libs ${PROJECT_SOURCE_DIR})

add_library(kx_fuzz_replay_main OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/replay_main.cpp)
file(GLOB _fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
foreach(_src IN LISTS _fuzzers)
  get_filename_component(_name ${_src} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" _target ${_name})
  add_executable(kx_${_name}_replay ${_src} $<TARGET_OBJECTS:kx_fuzz_replay_main>)
  target_link_libraries(kx_${_name}_replay PRIVATE ${_kx_replay_libs})
  add_test(NAME fuzz_replay.${_target} COMMAND kx_${_name}_replay ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${_target})
endforeach()
