orvel_fuzz(NAME cooked_mesh SOURCES ${CMAKE_CURRENT_LIST_DIR}/cooked_mesh_fuzz.cpp DEPS orvel_platform_physics_sdk)
orvel_seed_writer(NAME cooked_mesh DEPS orvel_platform_physics_sdk LIBS orvel_content_compiler)
orvel_fuzz(NAME mesh_record SOURCES ${CMAKE_CURRENT_LIST_DIR}/mesh_record_fuzz.cpp DEPS orvel_physics)
orvel_seed_writer(NAME mesh_record DEPS orvel_physics LIBS orvel_content_compiler)
