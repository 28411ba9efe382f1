orvel_fuzz(NAME font_library SOURCES ${CMAKE_CURRENT_LIST_DIR}/font_library_fuzz.cpp DEPS orvel_urender)
# The seeds come from the font compiler, which rasterises the system's fonts.
orvel_seed_writer(NAME font_library DEPS orvel_core LIBS orvel_font_compiler)
