orvel_fuzz(NAME entity_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/entity_state_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME entity_state DEPS orvel_game)
