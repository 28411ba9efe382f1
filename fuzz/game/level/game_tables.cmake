# The game's and the level's data tables: every record kind's reader over its table archive.
orvel_fuzz(NAME game_tables SOURCES ${CMAKE_CURRENT_LIST_DIR}/game_tables_fuzz.cpp DEPS orvel_game)
# Writes the corpus (fuzz/corpus/game_tables) with the records' own writers.
orvel_seed_writer(NAME game_tables DEPS orvel_game)
