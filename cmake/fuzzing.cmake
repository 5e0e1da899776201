# The libFuzzer build (VELLORAN_FUZZ, clang only). The code under test (the
# libraries below) is instrumented for coverage and checked by
# AddressSanitizer and UndefinedBehaviorSanitizer; a harness links
# libFuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VELLORAN_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()

set(VELLORAN_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
foreach(target velloran_app velloran_rules velloran_control velloran_enginecore velloran_midi velloran_serverlogic)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link ${VELLORAN_FUZZ_SANITIZERS})
  # Whatever else links them in this build needs the sanitizer runtimes.
  target_link_options(${target} INTERFACE -fsanitize=address,undefined)
endforeach()

# velloran_fuzz(NAME SEEDS [SOURCES...]): the harness NAME.cpp of the calling
# folder and its bounded run for CI, labelled "fuzz". New inputs go to a
# corpus folder of the build; the seeds in the source tree are only read.
function(velloran_fuzz name seeds)
  add_executable(${name} ${name}.cpp ${ARGN})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${VELLORAN_FUZZ_SANITIZERS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus_${name})
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name} COMMAND ${name} -runs=20000 ${corpus} ${CMAKE_CURRENT_SOURCE_DIR}/${seeds})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp"
    TIMEOUT 600
    LABELS fuzz)
endfunction()
