orvel_fuzz(NAME movement_goal_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/movement_goal_state_fuzz.cpp DEPS orvel_ai)
# The seeds come from the goal's own writer.
orvel_seed_writer(NAME movement_goal_state DEPS orvel_ai)
