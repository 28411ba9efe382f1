orvel_fuzz(NAME loading_screen SOURCES ${CMAKE_CURRENT_LIST_DIR}/loading_screen_fuzz.cpp DEPS orvel_game)
# The seeds are the records' own writers' output.
orvel_seed_writer(NAME loading_screen DEPS orvel_game)
