orvel_fuzz(NAME player_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/player_state_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME player_state DEPS orvel_game)
