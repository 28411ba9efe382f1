orvel_fuzz(NAME desc_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/desc_file_fuzz.cpp DEPS orvel_physics)
orvel_seed_writer(NAME desc_file DEPS orvel_physics LIBS orvel_content_compiler)
