orvel_fuzz(NAME look_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/look_state_fuzz.cpp DEPS orvel_ai)
# The seeds come from the look manager's own writer.
orvel_seed_writer(NAME look_state DEPS orvel_ai)
