orvel_fuzz(NAME weapon_item_params SOURCES ${CMAKE_CURRENT_LIST_DIR}/weapon_item_params_fuzz.cpp DEPS orvel_game)
# Writes the seed corpus (fuzz/corpus/weapon_item_params) from the demo's weapon item records with
# the content compiler, each behind the selector byte of its class; not a fuzz target.
orvel_seed_writer(NAME weapon_item_params DEPS orvel_core LIBS orvel_content_compiler)
