orvel_fuzz(NAME pneumo_desc SOURCES ${CMAKE_CURRENT_LIST_DIR}/pneumo_desc_fuzz.cpp DEPS orvel_game)
# Writes the seed corpus (fuzz/corpus/pneumo_desc) from the demo's air weapon records with the
# content compiler, each behind the selector byte of its class; not a fuzz target.
orvel_seed_writer(NAME pneumo_desc DEPS orvel_core LIBS orvel_content_compiler)
