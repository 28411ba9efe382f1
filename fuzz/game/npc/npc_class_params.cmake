orvel_fuzz(NAME npc_class_params SOURCES ${CMAKE_CURRENT_LIST_DIR}/npc_class_params_fuzz.cpp DEPS orvel_game)
# Compiles the character records of a class-parameter source with the content compiler.
orvel_seed_writer(NAME npc_class_params DEPS orvel_game LIBS orvel_content_compiler)
