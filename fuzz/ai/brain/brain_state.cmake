orvel_fuzz(NAME brain_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/brain_state_fuzz.cpp DEPS orvel_ai)
# The seeds come from the brain's own writer.
orvel_seed_writer(NAME brain_state DEPS orvel_ai)
