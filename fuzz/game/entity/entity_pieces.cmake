orvel_fuzz(NAME entity_pieces SOURCES ${CMAKE_CURRENT_LIST_DIR}/entity_pieces_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME entity_pieces DEPS orvel_game)
