orvel_fuzz(NAME class_params SOURCES ${CMAKE_CURRENT_LIST_DIR}/class_params_fuzz.cpp DEPS orvel_game)
# Writes the seed corpus (fuzz/corpus/class_params) with the content compiler; not a fuzz target.
orvel_seed_writer(NAME class_params DEPS orvel_core LIBS orvel_content_compiler)
