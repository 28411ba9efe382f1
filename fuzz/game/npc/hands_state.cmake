orvel_fuzz(NAME hands_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/hands_state_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME hands_state DEPS orvel_game)
