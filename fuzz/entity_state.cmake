orvel_fuzz(NAME entity_state SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/entity_state_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME entity_state DEPS orvel_game)
