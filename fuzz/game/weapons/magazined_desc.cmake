orvel_fuzz(NAME magazined_desc SOURCES ${CMAKE_CURRENT_LIST_DIR}/magazined_desc_fuzz.cpp DEPS orvel_game)
# Writes the seed corpus (fuzz/corpus/magazined_desc) from the demo's firearm records with the
# content compiler; not a fuzz target.
orvel_seed_writer(NAME magazined_desc DEPS orvel_core LIBS orvel_content_compiler)
