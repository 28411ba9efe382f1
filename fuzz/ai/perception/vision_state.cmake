orvel_fuzz(NAME vision_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/vision_state_fuzz.cpp DEPS orvel_ai)
# The seeds come from the sight's own writer.
orvel_seed_writer(NAME vision_state DEPS orvel_ai)
