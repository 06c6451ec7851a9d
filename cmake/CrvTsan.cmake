# The ThreadSanitizer tree (build/tsan, `scripts/build tsan`).
#
# Only the tests of what several threads share run there: the session manager, the end-to-end
# tests and, as they land, the client core and the framework handles.  A test executable joins
# the tree with one line in its folder's CMakeLists.txt:
#
#     crv_tsan_join(test_<name>)
#
# Joining makes the target a dependency of `tsan_tests` and labels every test of the folder
# "tsan" (the folder's LABELS, which also reach the tests gtest_discover_tests finds at build
# time).  The tsan tree builds only `tsan_tests` and runs only `ctest -L tsan`; in the other
# trees the label changes nothing.
#
# Reports that are not races are suppressed in tests/tsan.supp, each with the reason.

set(CRV_TSAN_LABEL tsan)
set(CRV_TSAN_SUPPRESSIONS ${CMAKE_SOURCE_DIR}/tests/tsan.supp)

function(crv_tsan_join target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "crv_tsan_join: no target ${target}")
  endif()
  set_property(GLOBAL APPEND PROPERTY CRV_TSAN_TARGETS ${target})
  set_property(DIRECTORY APPEND PROPERTY LABELS ${CRV_TSAN_LABEL})
endfunction()

# Called once at the end of the top-level CMakeLists.txt.
function(crv_tsan_finish)
  get_property(targets GLOBAL PROPERTY CRV_TSAN_TARGETS)
  add_custom_target(tsan_tests)
  if(targets)
    list(REMOVE_DUPLICATES targets)
    add_dependencies(tsan_tests ${targets})
  endif()
endfunction()
