orvel_fuzz(NAME player_class_params SOURCES ${CMAKE_CURRENT_LIST_DIR}/player_class_params_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME player_class_params DEPS orvel_game)
