orvel_fuzz(NAME anim_graph SOURCES ${CMAKE_CURRENT_LIST_DIR}/anim_graph_fuzz.cpp DEPS orvel_animation)
orvel_seed_writer(NAME anim_graph DEPS orvel_animation LIBS orvel_content_compiler)
