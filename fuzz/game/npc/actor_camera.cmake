orvel_fuzz(NAME actor_camera SOURCES ${CMAKE_CURRENT_LIST_DIR}/actor_camera_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME actor_camera DEPS orvel_game)
