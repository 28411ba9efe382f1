orvel_fuzz(NAME motion_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/motion_state_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME motion_state DEPS orvel_game)
