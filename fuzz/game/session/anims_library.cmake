orvel_fuzz(NAME anims_library SOURCES ${CMAKE_CURRENT_LIST_DIR}/anims_library_fuzz.cpp DEPS orvel_game)
# The seeds come from the content compiler's track format.
orvel_seed_writer(NAME anims_library DEPS orvel_core LIBS orvel_content_compiler)
