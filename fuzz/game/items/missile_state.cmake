orvel_fuzz(NAME missile_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/missile_state_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME missile_state DEPS orvel_game)
