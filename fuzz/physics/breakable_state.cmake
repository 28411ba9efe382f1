orvel_fuzz(NAME breakable_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/breakable_state_fuzz.cpp DEPS orvel_physics)
orvel_seed_writer(NAME breakable_state DEPS orvel_physics)
