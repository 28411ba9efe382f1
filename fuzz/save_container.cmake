orvel_fuzz(NAME save_container SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/save_container_fuzz.cpp DEPS orvel_core)
# Writes the seed corpus (fuzz/corpus/save_container); not a fuzz target, hence no fuzz_ prefix.
add_executable(seedgen_save_container ${CMAKE_CURRENT_SOURCE_DIR}/save_container_seeds.cpp)
target_link_libraries(seedgen_save_container PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,orvel_core>")
