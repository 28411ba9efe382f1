orvel_fuzz(NAME npc_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/npc_state_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME npc_state DEPS orvel_game)
