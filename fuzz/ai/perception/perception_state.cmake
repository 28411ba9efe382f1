orvel_fuzz(NAME perception_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/perception_state_fuzz.cpp DEPS orvel_ai)
# The seeds come from the memory's own writer.
orvel_seed_writer(NAME perception_state DEPS orvel_ai)
