orvel_fuzz(NAME monster_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/monster_state_fuzz.cpp DEPS orvel_ai)
# The seeds come from the brains' and the combat task's own writers.
orvel_seed_writer(NAME monster_state DEPS orvel_ai)
