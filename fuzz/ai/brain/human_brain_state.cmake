orvel_fuzz(NAME human_brain_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/human_brain_state_fuzz.cpp DEPS orvel_ai)
# The seeds come from the human brain's own writers.
orvel_seed_writer(NAME human_brain_state DEPS orvel_ai)
