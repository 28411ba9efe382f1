orvel_fuzz(NAME look_pivot SOURCES ${CMAKE_CURRENT_LIST_DIR}/look_pivot_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME look_pivot DEPS orvel_game)
