# The test programs' own flags, also their shared header's (GCC ignores a header compiled otherwise).
set(ORVEL_TEST_COMPILE_OPTIONS -Og -Winvalid-pch)
if(ORVEL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Each address check of a test body calls the sanitizer instead of being inlined: the same checks,
  # a tenth to a fifth less of a test batch's compile time, and test bodies are never the hot code.
  # The code under test keeps its checks inline.
  list(APPEND ORVEL_TEST_COMPILE_OPTIONS --param=asan-instrumentation-with-call-threshold=0)
endif()

# orvel_module(NAME <name> DIR <folder> [LABEL <ctest label>] [DEPS <module targets>] [LIBS <other libs>]
#              [TEST_PROPERTIES <ctest property> <value> ...] [TEST_EXCLUDE <folder below tests/> ...]
#              [SUITES_APART])
#
# SUITES_APART keeps each suite of the module's tests in a process of its own even where the run
# groups suites (see orvel_discover_suites): for programs whose suites leave state that another
# suite of the same process would meet.
#
# One static library per module folder from every .cpp below it except tests/, and one GoogleTest
# program from every .cpp below <folder>/tests/ (its folders mirror the module's) registered with CTest under the module's label. Modules are
# linked whole so that the registrations their static initialisers make are never dropped; the
# test programs also link the shared test helpers (testing/, plainly: it registers nothing).
function(orvel_module)
  cmake_parse_arguments(M "SUITES_APART" "NAME;DIR;LABEL" "DEPS;LIBS;EXCLUDE;TEST_PROPERTIES;TEST_EXCLUDE" ${ARGN})
  if(NOT M_LABEL)
    set(M_LABEL ${M_NAME})
  endif()
  set(dir ${CMAKE_SOURCE_DIR}/${M_DIR})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  list(FILTER srcs EXCLUDE REGEX "^${dir}/(.*/)?tests/")
  foreach(ex IN LISTS M_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${dir}/${ex}")
  endforeach()
  set(lib orvel_${M_NAME})
  if(NOT srcs)
    # A module whose first sources have not arrived yet still links.
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${lib}_empty.cpp)
    file(WRITE ${empty} "// no sources yet\n")
    set(srcs ${empty})
  endif()
  add_library(${lib} STATIC ${srcs})
  foreach(dep IN LISTS M_DEPS)
    target_link_libraries(${lib} PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,${dep}>")
  endforeach()
  target_link_libraries(${lib} PUBLIC ${M_LIBS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY ORVEL_MODULES ${lib})

  file(GLOB_RECURSE test_srcs CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  foreach(ex IN LISTS M_TEST_EXCLUDE)
    list(FILTER test_srcs EXCLUDE REGEX "^${dir}/tests/${ex}")
  endforeach()
  if(ORVEL_TSAN)
    orvel_thread_test_sources(test_srcs)
  endif()
  if(test_srcs AND NOT ORVEL_FUZZ)
    set(exe ${M_NAME}_tests)
    add_executable(${exe} ${test_srcs})
    # gtest.h alone costs seconds in every test file: it and the standard headers most tests use
    # are compiled once for all test programs (a header per program took 90 MB of disk each under
    # the sanitizers).
    target_precompile_headers(${exe} REUSE_FROM orvel_test_pch)
    target_link_libraries(${exe} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>" orvel_testing GTest::gtest
                          GTest::gtest_main)
    # Test bodies are long straight-line code (each assertion expands to a branch and a message)
    # that the optimiser spends most of the build on and gains nothing from: -Og compiles a test
    # batch in a third of -O1's time under the sanitizers. The code under test keeps its flags.
    target_compile_options(${exe} PRIVATE ${ORVEL_TEST_COMPILE_OPTIONS})
    # Test files are batched like the libraries (a module whose tests keep file-local helpers
    # under shared names turns it off for its program).
    if(M_SUITES_APART)
      orvel_discover_suites(${exe} APART PROPERTIES LABELS ${M_LABEL} ${M_TEST_PROPERTIES})
    else()
      orvel_discover_suites(${exe} PROPERTIES LABELS ${M_LABEL} ${M_TEST_PROPERTIES})
    endif()
  endif()
endfunction()

# ThreadSanitizer runs only the thread suites (names ending in _mt): its test programs keep the
# files that hold one and the shared helpers that hold no test, instead of compiling every test file
# a third time under the slowest instrumentation.
function(orvel_thread_test_sources var)
  set(kept "")
  foreach(src IN LISTS ${var})
    file(READ "${src}" text)
    string(REGEX MATCH "(^|\n)(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(" any_test "${text}")
    string(REGEX MATCH "(^|\n)(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([A-Za-z0-9_]+_mt," thread_test "${text}")
    if(thread_test OR NOT any_test)
      list(APPEND kept "${src}")
    endif()
  endforeach()
  set(${var} "${kept}" PARENT_SCOPE)
endfunction()

# The one precompiled header the test programs share. Its flags must match theirs, or GCC ignores
# it (-Winvalid-pch says so) and each file parses the headers itself.
function(orvel_test_pch)
  set(src ${CMAKE_BINARY_DIR}/orvel_test_pch.cpp)
  file(WRITE ${src} "// compiled only for the test programs' shared header\n")
  add_library(orvel_test_pch OBJECT ${src})
  target_link_libraries(orvel_test_pch PRIVATE GTest::gtest Threads::Threads)
  target_precompile_headers(orvel_test_pch PRIVATE <gtest/gtest.h> <algorithm> <atomic> <cstring>
                            <functional> <string> <thread> <vector>)
  target_compile_options(orvel_test_pch PRIVATE ${ORVEL_TEST_COMPILE_OPTIONS})
endfunction()

# The absolute, normal path of a target's source (relative ones are below the target's folder);
# empty for a generator expression.
function(orvel_source_path src target_dir out)
  if(src MATCHES "\\$<")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  if(IS_ABSOLUTE "${src}")
    set(path "${src}")
  else()
    set(path "${target_dir}/${src}")
  endif()
  cmake_path(NORMAL_PATH path)
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Unity batches written by us instead of CMake: CMake's batch files include each source by its
# absolute path, so the compiler cache, which keys a batch by its text, misses for a checkout at any
# other path. Ours name each source relative to the repository root (which every target has on its
# include path), so a clone anywhere hits the cache a build of another checkout filled. Batches keep
# CMake's grouping: the target's sources in their order, batch size files each; sources that opt out
# (SKIP_UNITY_BUILD_INCLUSION), carry flags of their own, or lie outside the tree compile alone.
function(orvel_unity_batches target)
  get_target_property(unity ${target} UNITY_BUILD)
  get_target_property(type ${target} TYPE)
  if(NOT unity OR NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$")
    return()
  endif()
  get_target_property(size ${target} UNITY_BUILD_BATCH_SIZE)
  if(NOT size)
    set(size 8)
  endif()
  get_target_property(target_dir ${target} SOURCE_DIR)
  get_target_property(srcs ${target} SOURCES)
  set(kept "")
  set(batch_files "")
  set(batch "")
  set(n 0)
  set(out_dir ${CMAKE_BINARY_DIR}/unity/${target})
  macro(orvel_flush_batch)
    if(batch)
      set(text "// Generated by the build: one unity batch of ${target}.\n")
      foreach(rel IN LISTS batch)
        string(APPEND text "#include \"${rel}\"\n")
      endforeach()
      set(file ${out_dir}/unity_${n}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "${text}" @ONLY)
      list(APPEND batch_files ${file})
      math(EXPR n "${n} + 1")
      set(batch "")
    endif()
  endmacro()
  foreach(src IN LISTS srcs)
    orvel_source_path("${src}" "${target_dir}" path)
    if(NOT path)
      list(APPEND kept "${src}")
      continue()
    endif()
    get_source_file_property(skip "${path}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(defs "${path}" TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
    get_source_file_property(opts "${path}" TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    get_source_file_property(header "${path}" TARGET_DIRECTORY ${target} HEADER_FILE_ONLY)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE inside)
    if(NOT path MATCHES "\\.(cpp|cc|cxx)$" OR NOT inside OR skip OR defs OR opts OR header)
      list(APPEND kept "${src}")
      continue()
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} "${path}")
    list(APPEND batch "${rel}")
    list(LENGTH batch count)
    if(count EQUAL size)
      orvel_flush_batch()
    endif()
  endforeach()
  orvel_flush_batch()
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF SOURCES "${kept};${batch_files}")
endfunction()

# Every target of the tree, in every folder below dir.
function(orvel_all_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    orvel_all_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# orvel_path_definitions(<target> <NAME>="<absolute path>" ...): paths of this checkout and its build
# that a target's sources read. Each source that names NAME sees it as orvel_test_path("NAME")
# (testing/test_paths.h), the same text in every clone; the paths themselves go into one small
# generated source of the target, the only one that compiles again in a clone at another path.
# A path may be a generator expression.
function(orvel_path_definitions target)
  get_target_property(target_dir ${target} SOURCE_DIR)
  get_target_property(srcs ${target} SOURCES)
  set(body "")
  foreach(def IN LISTS ARGN)
    string(REGEX REPLACE "=.*" "" name "${def}")
    string(REGEX REPLACE "^[^=]*=" "" value "${def}")
    string(APPEND body "    if (std::strcmp(name, \"${name}\") == 0) return ${value};\n")
  endforeach()
  foreach(src IN LISTS srcs)
    orvel_source_path("${src}" "${target_dir}" path)
    if(NOT path OR NOT EXISTS "${path}")
      continue()
    endif()
    file(READ "${path}" text)
    foreach(def IN LISTS ARGN)
      string(REGEX REPLACE "=.*" "" name "${def}")
      string(FIND "${text}" "${name}" at)
      if(at GREATER -1)
        set_property(SOURCE "${path}" TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS
                     "${name}=orvel_test_path(\"${name}\")")
      endif()
    endforeach()
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/test_paths/${target}_paths.cpp)
  file(GENERATE OUTPUT ${out} CONTENT "// Generated by the build: the paths ${target} reads.
#include <cstring>

#include \"testing/test_paths.h\"

const char* orvel_test_path(const char* name) {
${body}    return \"\";
}
")
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${out} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# orvel_discover_suites(<test program> [APART] [WORKING_DIRECTORY <dir>] [PROPERTIES <ctest property> <value> ...]):
# registers the program's GoogleTest suites with CTest, one test per suite, when ctest reads the
# folder's tests (cmake/orvel_suites.cmake); with ORVEL_SUITES_PER_TEST set when ctest runs, that
# many suites share one test, unless the program keeps them APART. Suites run longer than single
# tests, hence the time limit of their own.
function(orvel_discover_suites exe)
  cmake_parse_arguments(D "APART" "WORKING_DIRECTORY" "PROPERTIES" ${ARGN})
  if(NOT D_WORKING_DIRECTORY)
    set(D_WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
  set(props TIMEOUT 900 ${D_PROPERTIES})
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites_include.cmake)
  file(GENERATE OUTPUT ${file} CONTENT
"set(ORVEL_SUITE_EXE [==[$<TARGET_FILE:${exe}>]==])
set(ORVEL_SUITE_PROGRAM [==[${exe}]==])
set(ORVEL_SUITE_DIR [==[${D_WORKING_DIRECTORY}]==])
set(ORVEL_SUITE_PROPERTIES [==[${props}]==])
set(ORVEL_SUITE_APART [==[${D_APART}]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/orvel_suites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
