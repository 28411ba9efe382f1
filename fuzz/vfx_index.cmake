orvel_fuzz(NAME vfx_index SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vfx_index_fuzz.cpp DEPS orvel_core)
orvel_fuzz(NAME config_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/config_records_fuzz.cpp DEPS orvel_core)
# Writes the seed corpora (fuzz/corpus/vfx_index, fuzz/corpus/config_records) with the content
# packer's own writer; not a fuzz target, hence no fuzz_ prefix.
add_executable(seedgen_vfx_index ${CMAKE_CURRENT_SOURCE_DIR}/vfx_index_seeds.cpp)
target_link_libraries(seedgen_vfx_index PRIVATE orvel_vfx_writer orvel_testing
                      "$<LINK_LIBRARY:WHOLE_ARCHIVE,orvel_core>")
