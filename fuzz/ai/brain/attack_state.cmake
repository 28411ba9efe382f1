orvel_fuzz(NAME attack_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/attack_state_fuzz.cpp DEPS orvel_ai)
# The seeds come from the brain's own writer of its attack records.
orvel_seed_writer(NAME attack_state DEPS orvel_ai)
