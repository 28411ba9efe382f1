orvel_fuzz(NAME collision_form SOURCES ${CMAKE_CURRENT_LIST_DIR}/collision_form_fuzz.cpp DEPS orvel_physics)
orvel_seed_writer(NAME collision_form DEPS orvel_physics LIBS orvel_content_compiler)
