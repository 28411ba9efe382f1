orvel_fuzz(NAME player_image SOURCES ${CMAKE_CURRENT_LIST_DIR}/player_image_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME player_image DEPS orvel_game)
