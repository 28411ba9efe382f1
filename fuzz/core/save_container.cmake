orvel_fuzz(NAME save_container SOURCES ${CMAKE_CURRENT_LIST_DIR}/save_container_fuzz.cpp DEPS orvel_core)
orvel_seed_writer(NAME save_container DEPS orvel_core)
