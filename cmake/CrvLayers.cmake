# Layer targets and the include graph.
#
# Every layer gets an include directory of its own under the build tree that holds links to
# exactly the layers it may see (itself and everything it stands on, transitively).  Sources
# write `#include "vobb/errlib.h"`; a header of a layer that the target does not stand on
# simply does not exist for it, so the compiler enforces the layering.

function(_crv_make_include_dir name)
  set(dir ${CMAKE_BINARY_DIR}/crv-include/${name})
  file(MAKE_DIRECTORY ${dir})
  get_property(closure GLOBAL PROPERTY CRV_CLOSURE_${name})
  foreach(layer IN LISTS closure)
    if(NOT EXISTS ${dir}/${layer})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${layer} ${dir}/${layer} SYMBOLIC)
    endif()
  endforeach()
  set(CRV_INCLUDE_DIR_${name} ${dir} PARENT_SCOPE)
endfunction()

# crv_add_layer(<layer> [DEPS <layer>...] [LIBS <external libs>...])
# Builds every .cpp/.c of the folder into the static library crv_<layer>.
function(crv_add_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  set(closure ${name})
  foreach(dep IN LISTS ARG_DEPS)
    if(NOT TARGET crv_${dep})
      message(FATAL_ERROR "layer ${name} depends on ${dep}, which is not built before it")
    endif()
    get_property(dep_closure GLOBAL PROPERTY CRV_CLOSURE_${dep})
    list(APPEND closure ${dep_closure})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL PROPERTY CRV_CLOSURE_${name} ${closure})
  _crv_make_include_dir(${name})

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    # A layer whose folder holds only headers so far.
    add_library(crv_${name} INTERFACE)
    foreach(dep IN LISTS ARG_DEPS)
      target_link_libraries(crv_${name} INTERFACE crv_${dep})
    endforeach()
    target_link_libraries(crv_${name} INTERFACE ${ARG_LIBS} Threads::Threads)
    return()
  endif()
  add_library(crv_${name} STATIC ${sources})
  target_include_directories(crv_${name} PRIVATE ${CRV_INCLUDE_DIR_${name}})
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(crv_${name} PUBLIC crv_${dep})
  endforeach()
  target_link_libraries(crv_${name} PUBLIC ${ARG_LIBS} Threads::Threads)
endfunction()

# crv_target_sees(<target> <layer>): lets a program or test include <layer> and what it stands on.
function(crv_target_sees target layer)
  get_property(closure GLOBAL PROPERTY CRV_CLOSURE_${layer})
  if(NOT closure)
    message(FATAL_ERROR "unknown layer ${layer}")
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/crv-include/${layer})
endfunction()

# crv_add_layer_tests(<layer> [LIBS ...]): one GoogleTest executable per layer, test_<layer>,
# from every .cpp in the folder, each test registered with CTest.
function(crv_add_layer_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${sources})
  crv_target_sees(test_${name} ${name})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE CRV_FIXTURES_DIR="${CRV_FIXTURES_DIR}"
                                                  CRV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(test_${name} PRIVATE crv_${name} ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120)
endfunction()

# crv_add_fuzz_target(<name> LAYER <layer> SOURCES <file>... CORPUS <dir>)
# The target file defines LLVMFuzzerTestOneInput.  With CRV_FUZZ and clang it is built as a
# libFuzzer binary; otherwise (always, under ctest) as a replay program that feeds every file
# of the corpus directory through the same entry point.
function(crv_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "LAYER;CORPUS" "SOURCES" ${ARGN})
  add_executable(replay_${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
  crv_target_sees(replay_${name} ${ARG_LAYER})
  target_link_libraries(replay_${name} PRIVATE crv_${ARG_LAYER})
  add_test(NAME fuzz_replay_${name} COMMAND replay_${name} ${ARG_CORPUS})
  set_tests_properties(fuzz_replay_${name} PROPERTIES TIMEOUT 120)
  if(CRV_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(fuzz_${name} ${ARG_SOURCES})
    crv_target_sees(fuzz_${name} ${ARG_LAYER})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE crv_${ARG_LAYER})
  endif()
endfunction()
