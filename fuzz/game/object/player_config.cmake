orvel_fuzz(NAME player_config SOURCES ${CMAKE_CURRENT_LIST_DIR}/player_config_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME player_config DEPS orvel_game)
