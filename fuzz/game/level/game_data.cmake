orvel_fuzz(NAME game_data SOURCES ${CMAKE_CURRENT_LIST_DIR}/game_data_fuzz.cpp DEPS orvel_game)
# The seeds come from the content compiler's typed data form.
orvel_seed_writer(NAME game_data DEPS orvel_core LIBS orvel_content_compiler)
