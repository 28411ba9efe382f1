orvel_fuzz(NAME desc_stream SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/desc_stream_fuzz.cpp DEPS orvel_physics)
# Writes the seed corpus (fuzz/corpus/desc_stream); not a fuzz target, hence no fuzz_ prefix.
add_executable(seedgen_desc_stream ${CMAKE_CURRENT_SOURCE_DIR}/desc_stream_seeds.cpp)
target_link_libraries(seedgen_desc_stream PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,orvel_physics>")
