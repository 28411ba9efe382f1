orvel_fuzz(NAME ai_group_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/ai_group_state_fuzz.cpp DEPS orvel_ai)
# The seeds come from the registry's own writer.
orvel_seed_writer(NAME ai_group_state DEPS orvel_ai)
