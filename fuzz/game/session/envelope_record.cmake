orvel_fuzz(NAME envelope_record SOURCES ${CMAKE_CURRENT_LIST_DIR}/envelope_record_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME envelope_record DEPS orvel_game)
