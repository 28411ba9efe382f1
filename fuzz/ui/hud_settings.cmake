orvel_fuzz(NAME hud_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/hud_settings_fuzz.cpp DEPS orvel_ui)
# Writes the seed corpus (fuzz/corpus/hud_settings) from the demo's HUD layout with the content
# compiler; not a fuzz target.
orvel_seed_writer(NAME hud_settings DEPS orvel_core LIBS orvel_content_compiler)
