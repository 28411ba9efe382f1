orvel_fuzz(NAME level_environment SOURCES ${CMAKE_CURRENT_LIST_DIR}/level_environment_fuzz.cpp DEPS orvel_game)
# The seeds come from the content compiler's typed data.
orvel_seed_writer(NAME level_environment DEPS orvel_core LIBS orvel_content_compiler)
