orvel_fuzz(NAME weapon_desc SOURCES ${CMAKE_CURRENT_LIST_DIR}/weapon_desc_fuzz.cpp DEPS orvel_game)
# Writes the seed corpus (fuzz/corpus/weapon_desc) from the demo's weapon records with the content
# compiler; not a fuzz target.
orvel_seed_writer(NAME weapon_desc DEPS orvel_core LIBS orvel_content_compiler)
