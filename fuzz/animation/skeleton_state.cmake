orvel_fuzz(NAME skeleton_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/skeleton_state_fuzz.cpp DEPS orvel_animation)
orvel_seed_writer(NAME skeleton_state DEPS orvel_animation)
