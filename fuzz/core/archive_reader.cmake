orvel_fuzz(NAME archive_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_reader_fuzz.cpp DEPS orvel_core)
orvel_seed_writer(NAME archive_reader DEPS orvel_core)
