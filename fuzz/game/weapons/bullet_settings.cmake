orvel_fuzz(NAME bullet_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/bullet_settings_fuzz.cpp DEPS orvel_game)
# The seeds come from the content compiler's typed data form of the demo's settings.
orvel_seed_writer(NAME bullet_settings DEPS orvel_core LIBS orvel_content_compiler)
