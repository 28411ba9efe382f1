orvel_fuzz(NAME archive_reader SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/archive_reader_fuzz.cpp DEPS orvel_core)
# Writes the seed corpus (fuzz/corpus/archive_reader); not a fuzz target, hence no fuzz_ prefix.
add_executable(seedgen_archive_reader ${CMAKE_CURRENT_SOURCE_DIR}/archive_reader_seeds.cpp)
target_link_libraries(seedgen_archive_reader PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,orvel_core>")
