orvel_fuzz(NAME shotgun_desc SOURCES ${CMAKE_CURRENT_LIST_DIR}/shotgun_desc_fuzz.cpp DEPS orvel_game)
# Writes the seed corpus (fuzz/corpus/shotgun_desc) from the demo's double-barrel shotgun, drum
# shotgun and launcher records with the content compiler, each behind the selector byte of its
# class, and their saved states mid-reload behind the state selectors; not a fuzz target.
orvel_seed_writer(NAME shotgun_desc DEPS orvel_game LIBS orvel_content_compiler)
