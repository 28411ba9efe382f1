orvel_fuzz(NAME rifle_desc SOURCES ${CMAKE_CURRENT_LIST_DIR}/rifle_desc_fuzz.cpp DEPS orvel_game)
# Writes the seed corpus (fuzz/corpus/rifle_desc) from the demo's golden-round rifle records with
# the content compiler, each behind the selector byte of its class; not a fuzz target.
orvel_seed_writer(NAME rifle_desc DEPS orvel_core LIBS orvel_content_compiler)
