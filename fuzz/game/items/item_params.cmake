orvel_fuzz(NAME item_params SOURCES ${CMAKE_CURRENT_LIST_DIR}/item_params_fuzz.cpp DEPS orvel_game)
# Writes the seed corpus (fuzz/corpus/item_params) from the demo's item records with the content
# compiler; not a fuzz target.
orvel_seed_writer(NAME item_params DEPS orvel_core LIBS orvel_content_compiler)
