orvel_fuzz(NAME movement_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/movement_state_fuzz.cpp DEPS orvel_ai)
# The seeds come from the controller's own writer.
orvel_seed_writer(NAME movement_state DEPS orvel_ai)
