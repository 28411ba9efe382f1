orvel_fuzz(NAME magazined_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/magazined_state_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME magazined_state DEPS orvel_game)
