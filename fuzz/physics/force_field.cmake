orvel_fuzz(NAME force_field SOURCES ${CMAKE_CURRENT_LIST_DIR}/force_field_fuzz.cpp DEPS orvel_physics)
orvel_seed_writer(NAME force_field DEPS orvel_physics)
