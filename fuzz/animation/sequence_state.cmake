orvel_fuzz(NAME sequence_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/sequence_state_fuzz.cpp DEPS orvel_animation)
orvel_seed_writer(NAME sequence_state DEPS orvel_animation)
