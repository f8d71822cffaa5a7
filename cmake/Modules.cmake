# orvane_module(NAME SOURCES ... DEPS ...)
# One static library per module, namespaced orvane::NAME; DEPS are the modules and
# libraries it may use. Headers are included as "NAME/header.h" from src/.
function(orvane_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(orvane_${name} STATIC ${M_SOURCES})
  add_library(orvane::${name} ALIAS orvane_${name})
  target_include_directories(orvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(orvane_${name} PUBLIC ${M_DEPS})
endfunction()

# orvane_test(NAME [CONCURRENT] [LABEL label] SOURCES ... DEPS ...)
# One GoogleTest binary per module, registered with ctest test by test. CONCURRENT marks the
# suites of modules with threads of their own: the ThreadSanitizer run takes those. LABEL
# replaces the module's name as the ctest label, for suites a preset leaves out.
function(orvane_test name)
  cmake_parse_arguments(T "CONCURRENT" "LABEL" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_test ${T_SOURCES})
  target_link_libraries(${name}_test PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name}_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(label ${name})
  if(T_LABEL)
    set(label ${T_LABEL})
  endif()
  if(T_CONCURRENT)
    set(label concurrent)
    add_dependencies(concurrent_tests ${name}_test)
  endif()
  gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} ENVIRONMENT "ORVANE_TEST_BIN_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# orvane_fuzz(NAME SOURCES ... DEPS ...)
# A libFuzzer target (clang, fuzz preset); scripts/fuzz runs each one briefly.
function(orvane_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_fuzz ${F_SOURCES})
  target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name}_fuzz PRIVATE ${F_DEPS})
  target_include_directories(${name}_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_dependencies(fuzz_targets ${name}_fuzz)
endfunction()
