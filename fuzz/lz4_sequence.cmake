orvel_fuzz(NAME lz4_sequence SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lz4_sequence_fuzz.cpp DEPS orvel_core)
# Writes the seed corpus (fuzz/corpus/lz4_sequence); not a fuzz target, hence no fuzz_ prefix.
add_executable(seedgen_lz4_sequence ${CMAKE_CURRENT_SOURCE_DIR}/lz4_sequence_seeds.cpp)
target_link_libraries(seedgen_lz4_sequence PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,orvel_core>")
