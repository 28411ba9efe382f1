# The save commands' levels live in a scratch content tree.
orvel_fuzz(NAME console_line SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_line_fuzz.cpp DEPS orvel_game
           LIBS orvel_testing)
# Writes the configuration-file seeds into fuzz/corpus/console_line with the configuration writer.
orvel_seed_writer(NAME console_line DEPS orvel_game)
