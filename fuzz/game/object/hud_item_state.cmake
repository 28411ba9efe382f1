orvel_fuzz(NAME hud_item_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/hud_item_state_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME hud_item_state DEPS orvel_game)
