# libFuzzer harnesses. With VORLIX_FUZZ (a clang build) every library gets
# the fuzzer's coverage hooks and each harness becomes a program. In the
# ordinary build each harness gets a short test run instead:
# scripts/fuzz.sh builds a clang tree inside the build folder and runs the
# harness on its seeds for a few seconds (skipped without clang's fuzzer).
option(VORLIX_FUZZ "Build the libFuzzer harnesses (clang only)" OFF)
if(VORLIX_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# vorlix_fuzzer(name SOURCE file.cpp SEEDS folder SECONDS n DEPS libs...)
function(vorlix_fuzzer name)
  cmake_parse_arguments(F "" "SOURCE;SEEDS;SECONDS" "DEPS" ${ARGN})
  if(VORLIX_FUZZ)
    add_executable(${name} ${F_SOURCE})
    target_link_libraries(${name} PRIVATE ${F_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  elseif(VORLIX_TESTS)
    add_test(NAME fuzz_${name}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz.sh ${CMAKE_BINARY_DIR}/fuzz ${name} ${F_SEEDS} ${F_SECONDS})
    # One clang tree serves every harness: its builds must not overlap.
    set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 1800 SKIP_RETURN_CODE 77
                         RESOURCE_LOCK vorlix_fuzz_tree)
  endif()
endfunction()
