orvel_fuzz(NAME console_line SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_line_fuzz.cpp DEPS orvel_game)
# Writes the configuration-file seeds into fuzz/corpus/console_line with the configuration writer.
orvel_seed_writer(NAME console_line DEPS orvel_game)
# The save commands' levels live in a scratch content tree.
target_link_libraries(fuzz_console_line PRIVATE orvel_testing)
