orvel_fuzz(NAME character_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/character_state_fuzz.cpp DEPS orvel_physics)
orvel_seed_writer(NAME character_state DEPS orvel_physics)
