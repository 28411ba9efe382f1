orvel_fuzz(NAME desc_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/desc_stream_fuzz.cpp DEPS orvel_physics)
orvel_seed_writer(NAME desc_stream DEPS orvel_physics)
