# One static library per subsystem folder. Sources are picked up from the
# folder and its sub-folders one level down (the areas of a large library,
# such as engine/calls/, and platform/), leaving out tests/, tools/ and
# sub-folders that are modules of their own.
#
# Tests: every *_test.cpp below the folder (in tests/ or in the tests/ of an
# area sub-folder, but not in a sub-folder that is a module of its own) goes
# into one test program per folder, <name>_tests; ctest still runs each test
# case as a process of its own (gtest_discover_tests), so one failure never
# hides another. The helpers of tests/support/*.cpp are compiled once, into
# <name>_testsupport. Settings that every test program of the folder needs
# (libraries, definitions) go on the interface target <name>_testing.
#
# With VORLIX_TEST_PROGRAMS=file every test file is a program of its own,
# <name>_<file>, so that a tree that runs only some of them (the
# ThreadSanitizer tree of scripts/tsan.sh) compiles only those.
#
# A test file that sets process-wide state up front (a global test
# environment that picks the root folder or starts a server) would set it
# for every test of a shared program: "PROGRAM <group> <file>..." (given as
# often as needed) builds those files, named without .cpp, as a program of
# their own, <name>_<group>_tests.
function(vorlix_module name)
  # PROGRAM may repeat, so it is taken apart here.
  set(args "")
  set(groups "")
  set(group "")
  set(in_program FALSE)
  foreach(a ${ARGN})
    if(a STREQUAL "PROGRAM")
      set(in_program TRUE)
      set(group "")
    elseif(in_program AND a MATCHES "^(DEPS|TEST_DEPS)$")
      set(in_program FALSE)
      list(APPEND args ${a})
    elseif(in_program AND NOT group)
      set(group ${a})
      list(APPEND groups ${a})
      set(group_${a} "")
    elseif(in_program)
      list(APPEND group_${group} ${a})
    else()
      list(APPEND args ${a})
    endif()
  endforeach()
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS" ${args})
  vorlix_module_files(srcs ${CMAKE_CURRENT_SOURCE_DIR} "^/([^/]+/)?[^/]+\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/(tests|tools)/")
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS} Threads::Threads)

  if(NOT VORLIX_TESTS)
    return()
  endif()
  vorlix_module_files(tests ${CMAKE_CURRENT_SOURCE_DIR} "/tests/(.*/)?[^/]+_test\\.cpp$")
  if(NOT tests)
    return()
  endif()
  vorlix_module_files(helpers ${CMAKE_CURRENT_SOURCE_DIR} "/tests/support/[^/]+\\.cpp$")

  add_library(${name}_testing INTERFACE)
  target_link_libraries(${name}_testing INTERFACE ${name} ${M_TEST_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name}_testing INTERFACE VORLIX_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  target_compile_options(${name}_testing INTERFACE ${VORLIX_TEST_OPTIMIZE})
  if(helpers)
    add_library(${name}_testsupport STATIC ${helpers})
    target_link_libraries(${name}_testsupport PUBLIC ${name} GTest::gtest)
    target_compile_definitions(${name}_testsupport PRIVATE VORLIX_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    target_compile_options(${name}_testsupport PRIVATE ${VORLIX_TEST_OPTIMIZE})
    target_link_libraries(${name}_testing INTERFACE ${name}_testsupport)
  endif()

  if(VORLIX_TEST_PROGRAMS STREQUAL "file")
    foreach(t ${tests})
      get_filename_component(tn ${t} NAME_WE)
      vorlix_test_program(${name}_${tn} ${name}_testing ${t})
    endforeach()
    return()
  endif()
  set(shared ${tests})
  foreach(g ${groups})
    set(files "")
    foreach(want ${group_${g}})
      set(file "")
      foreach(t ${tests})
        get_filename_component(tn ${t} NAME_WE)
        if(tn STREQUAL want)
          set(file ${t})
        endif()
      endforeach()
      if(NOT file)
        message(FATAL_ERROR "${name}: no test file ${want}.cpp for PROGRAM ${g}")
      endif()
      list(REMOVE_ITEM shared ${file})
      list(APPEND files ${file})
    endforeach()
    vorlix_test_program(${name}_${g}_tests ${name}_testing ${files})
  endforeach()
  if(shared)
    vorlix_test_program(${name}_tests ${name}_testing ${shared})
  endif()
endfunction()

# A test program of a folder from the given test files, each of its test
# cases a ctest test of its own.
function(vorlix_test_program exe testing)
  add_executable(${exe} ${ARGN})
  target_link_libraries(${exe} PRIVATE ${testing})
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120)
endfunction()

# The files below dir whose path matches regex, leaving out those of
# sub-folders with a CMakeLists.txt of their own (modules of their own).
function(vorlix_module_files out dir regex)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB_RECURSE nested ${dir}/*/CMakeLists.txt)
  set(found "")
  foreach(f ${all})
    string(LENGTH "${dir}" dl)
    string(SUBSTRING "${f}" ${dl} -1 rel)
    if(NOT rel MATCHES "${regex}")
      continue()
    endif()
    set(mine TRUE)
    foreach(n ${nested})
      get_filename_component(nd ${n} DIRECTORY)
      string(FIND "${f}" "${nd}/" at)
      if(at EQUAL 0)
        set(mine FALSE)
        break()
      endif()
    endforeach()
    if(mine)
      list(APPEND found ${f})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
