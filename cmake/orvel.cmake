# orvel_module(NAME <name> DIR <folder> [LABEL <ctest label>] [DEPS <module targets>] [LIBS <other libs>]
#              [TEST_PROPERTIES <ctest property> <value> ...] [TEST_EXCLUDE <folder below tests/> ...])
#
# One static library per module folder from every .cpp below it except tests/, and one GoogleTest
# program from every .cpp below <folder>/tests/ (its folders mirror the module's) registered with CTest under the module's label. Modules are
# linked whole so that the registrations their static initialisers make are never dropped; the
# test programs also link the shared test helpers (testing/, plainly: it registers nothing).
function(orvel_module)
  cmake_parse_arguments(M "" "NAME;DIR;LABEL" "DEPS;LIBS;EXCLUDE;TEST_PROPERTIES;TEST_EXCLUDE" ${ARGN})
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
  if(test_srcs AND NOT ORVEL_FUZZ)
    set(exe ${M_NAME}_tests)
    add_executable(${exe} ${test_srcs})
    # gtest.h alone costs seconds in every test file: it and the standard headers most tests use
    # are compiled once for all test programs (a header per program took 90 MB of disk each under
    # the sanitizers).
    target_precompile_headers(${exe} REUSE_FROM orvel_test_pch)
    target_link_libraries(${exe} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>" orvel_testing GTest::gtest
                          GTest::gtest_main)
    # Test bodies are long straight-line code that -O3 spends most of the build on and gains nothing
    # from; the code under test keeps the release flags.
    target_compile_options(${exe} PRIVATE $<$<CONFIG:Release>:-O1> -Winvalid-pch)
    # Test files are batched like the libraries (a module whose tests keep file-local helpers
    # under shared names turns it off for its program).
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${M_LABEL} ${M_TEST_PROPERTIES}
                         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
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
  target_compile_options(orvel_test_pch PRIVATE $<$<CONFIG:Release>:-O1> -Winvalid-pch)
endfunction()
