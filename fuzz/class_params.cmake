orvel_fuzz(NAME class_params SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/class_params_fuzz.cpp DEPS orvel_game)
# Writes the seed corpus (fuzz/corpus/class_params) with the content compiler; not a fuzz target.
add_executable(seedgen_class_params ${CMAKE_CURRENT_SOURCE_DIR}/class_params_seeds.cpp)
target_link_libraries(seedgen_class_params PRIVATE orvel_content_compiler "$<LINK_LIBRARY:WHOLE_ARCHIVE,orvel_core>")
