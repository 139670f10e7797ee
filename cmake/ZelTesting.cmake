# zel_add_gtest(NAME SOURCES src... [LIBS lib...] [LABELS label...] [TIMEOUT s]
#               [ROOT_TESTS gtest-filter] [CHILD_TESTS gtest-filter])
# One GoogleTest executable registered as one ctest test. With ROOT_TESTS, the
# tests that filter selects (those that need root of the host) are registered
# apart as NAME_root with the label "root", and NAME runs the others.
# CHILD_TESTS names cases that only run in a child process another case of
# the program starts; they are left out of the ctest runs.
# A run whose cases passed but some skipped (they need root, a tool, a file
# system) is reported by ctest as skipped, not passed; a failure is a failure.
# Labels: "long" (over a minute; not run by CI), "nosan" (not run in sanitizer
# builds), "root" (needs root of the host: other users' identities, the real
# program; namespaces alone do not need it), "tsan" (meant for a
# thread-sanitizer build, -DZEL_SANITIZE=thread; its tests then read
# cmake/tsan-suppressions.txt).
set(ZEL_SKIPPED_EXIT_CODE 77)
function(zel_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT;ROOT_TESTS;CHILD_TESTS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  zel_own_headers(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock zel_gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE ${ZEL_SKIPPED_EXIT_CODE})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  set(excluded ${T_ROOT_TESTS} ${T_CHILD_TESTS})
  if(excluded)
    list(JOIN excluded ":" excluded)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "GTEST_FILTER=-${excluded}")
  endif()
  set(root_test)
  if(T_ROOT_TESTS)
    set(root_test ${name}_root)
    add_test(NAME ${name}_root COMMAND ${name} "--gtest_filter=${T_ROOT_TESTS}")
    set(root_labels root ${T_LABELS})
    set_tests_properties(${name}_root PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${root_labels}"
                                                 SKIP_RETURN_CODE ${ZEL_SKIPPED_EXIT_CODE})
  endif()
  zel_tsan_suppressions(${name} ${root_test})
endfunction()

# zel_tsan_suppressions(TEST...)
# In a thread-sanitizer build the tests, and the programs they start, read
# cmake/tsan-suppressions.txt; elsewhere this does nothing.
function(zel_tsan_suppressions)
  if(ZEL_SANITIZE MATCHES "thread")
    # Quoted: the path may hold blanks, which separate sanitizer options.
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT
                 "TSAN_OPTIONS=suppressions='${PROJECT_SOURCE_DIR}/cmake/tsan-suppressions.txt'")
  endif()
endfunction()

# zel_add_skipped_test(NAME REASON text [LABELS label...] [TIMEOUT s])
# Registers NAME as a test that reports itself skipped with REASON, for a test
# whose optional dependency was not found: it stays in the list, visibly.
function(zel_add_skipped_test name)
  cmake_parse_arguments(T "" "REASON;TIMEOUT" "LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND sh -c "echo \"$1\"; exit ${ZEL_SKIPPED_EXIT_CODE}" sh "${T_REASON}")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${ZEL_SKIPPED_EXIT_CODE} TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
