orvel_fuzz(NAME item_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/item_state_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME item_state DEPS orvel_game)
