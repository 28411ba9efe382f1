orvel_fuzz(NAME nav_mesh SOURCES ${CMAKE_CURRENT_LIST_DIR}/nav_mesh_fuzz.cpp DEPS orvel_ai)
orvel_fuzz(NAME nav_tables SOURCES ${CMAKE_CURRENT_LIST_DIR}/nav_tables_fuzz.cpp DEPS orvel_ai)
