orvel_fuzz(NAME npc_combat_params SOURCES ${CMAKE_CURRENT_LIST_DIR}/npc_combat_params_fuzz.cpp DEPS orvel_ai)
# The seeds come from the block's own writer.
orvel_seed_writer(NAME npc_combat_params DEPS orvel_ai)
