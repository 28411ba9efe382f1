orvel_fuzz(NAME facial_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/facial_state_fuzz.cpp DEPS orvel_animation)
orvel_seed_writer(NAME facial_state DEPS orvel_animation)
