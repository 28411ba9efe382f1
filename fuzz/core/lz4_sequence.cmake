orvel_fuzz(NAME lz4_sequence SOURCES ${CMAKE_CURRENT_LIST_DIR}/lz4_sequence_fuzz.cpp DEPS orvel_core)
orvel_seed_writer(NAME lz4_sequence DEPS orvel_core)
