orvel_fuzz(NAME explosive_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/explosive_state_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME explosive_state DEPS orvel_game)
