orvel_fuzz(NAME melee_desc SOURCES ${CMAKE_CURRENT_LIST_DIR}/melee_desc_fuzz.cpp DEPS orvel_game)
# Writes the seed corpus (fuzz/corpus/melee_desc) from the demo's machete, knives, revolver and
# burst rifle records with the content compiler, each behind the selector byte of its class; not a
# fuzz target.
orvel_seed_writer(NAME melee_desc DEPS orvel_core LIBS orvel_content_compiler)
