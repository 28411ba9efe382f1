orvel_fuzz(NAME vfx_index SOURCES ${CMAKE_CURRENT_LIST_DIR}/vfx_index_fuzz.cpp DEPS orvel_core)
orvel_fuzz(NAME config_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_records_fuzz.cpp DEPS orvel_core)
# Writes both corpora (fuzz/corpus/vfx_index, fuzz/corpus/config_records) with the content packer's
# own writer.
orvel_seed_writer(NAME vfx_index DEPS orvel_core LIBS orvel_vfx_writer orvel_testing)
