orvel_fuzz(NAME console_line SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/console_line_fuzz.cpp DEPS orvel_game)
