orvel_fuzz(NAME cloth_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloth_file_fuzz.cpp DEPS orvel_physics)
orvel_seed_writer(NAME cloth_file DEPS orvel_physics LIBS orvel_content_compiler)
