orvel_fuzz(NAME effect_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/effect_state_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME effect_state DEPS orvel_game)
