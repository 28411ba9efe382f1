orvel_fuzz(NAME graph_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/graph_state_fuzz.cpp DEPS orvel_animation)
orvel_seed_writer(NAME graph_state DEPS orvel_animation LIBS orvel_content_compiler)
