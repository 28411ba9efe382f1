orvel_fuzz(NAME physical_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/physical_state_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME physical_state DEPS orvel_game)
