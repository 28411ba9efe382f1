# A level's entity files: the level's load of its start properties and the entities of level.bin
# and level.add.bin over the game's classes.
orvel_fuzz(NAME level_files SOURCES ${CMAKE_CURRENT_LIST_DIR}/level_files_fuzz.cpp DEPS orvel_game)
# Writes fuzz/corpus/level_files with the content compiler.
orvel_seed_writer(NAME level_files DEPS orvel_core LIBS orvel_content_compiler)
