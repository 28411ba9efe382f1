orvel_fuzz(NAME color_anim_library SOURCES ${CMAKE_CURRENT_LIST_DIR}/color_anim_library_fuzz.cpp DEPS orvel_game)
# The seeds come from the content compiler's typed data form of the library.
orvel_seed_writer(NAME color_anim_library DEPS orvel_core LIBS orvel_content_compiler)
