orvel_fuzz(NAME npc_client_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/npc_client_state_fuzz.cpp DEPS orvel_ai)
# The seeds are records a host's brain packs.
orvel_seed_writer(NAME npc_client_state DEPS orvel_ai)
