orvel_fuzz(NAME shell_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_state_fuzz.cpp DEPS orvel_physics)
orvel_seed_writer(NAME shell_state DEPS orvel_physics)
