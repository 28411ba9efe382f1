orvel_fuzz(NAME game_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/game_state_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME game_state DEPS orvel_game)
