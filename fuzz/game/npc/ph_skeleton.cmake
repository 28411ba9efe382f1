orvel_fuzz(NAME ph_skeleton SOURCES ${CMAKE_CURRENT_LIST_DIR}/ph_skeleton_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME ph_skeleton DEPS orvel_game)
