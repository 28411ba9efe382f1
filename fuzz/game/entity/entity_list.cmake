# Entity lists: the entity manager's loaders over the game's classes, and the content compiler's
# entity-list text.
orvel_fuzz(NAME entity_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/entity_list_fuzz.cpp DEPS orvel_game)
orvel_fuzz(NAME entity_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/entity_text_fuzz.cpp DEPS orvel_core
           LIBS orvel_content_compiler)
# Writes both corpora (fuzz/corpus/entity_list, fuzz/corpus/entity_text) with the content compiler.
orvel_seed_writer(NAME entity_list DEPS orvel_core LIBS orvel_content_compiler)
