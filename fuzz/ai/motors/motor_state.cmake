orvel_fuzz(NAME motor_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/motor_state_fuzz.cpp DEPS orvel_ai)
# The seeds come from the step-planned motor's own writer.
orvel_seed_writer(NAME motor_state DEPS orvel_ai)
