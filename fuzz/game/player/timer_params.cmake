orvel_fuzz(NAME timer_params SOURCES ${CMAKE_CURRENT_LIST_DIR}/timer_params_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME timer_params DEPS orvel_game)
