orvel_fuzz(NAME explosive_desc SOURCES ${CMAKE_CURRENT_LIST_DIR}/explosive_desc_fuzz.cpp DEPS orvel_game)
# Writes the seed corpus (fuzz/corpus/explosive_desc) from the demo's dynamite family's and
# claymore's records with the content compiler; not a fuzz target.
orvel_seed_writer(NAME explosive_desc DEPS orvel_core LIBS orvel_content_compiler)
