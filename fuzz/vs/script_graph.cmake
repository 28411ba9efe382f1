# Script graphs: the engine's reader over blocks of test classes, and the content compiler's text.
orvel_fuzz(NAME script_graph SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_graph_fuzz.cpp DEPS orvel_vs)
orvel_fuzz(NAME script_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_text_fuzz.cpp DEPS orvel_vs
           LIBS orvel_content_compiler)
# Writes both corpora (fuzz/corpus/script_graph, fuzz/corpus/script_text) with the content compiler.
orvel_seed_writer(NAME script_graph DEPS orvel_vs LIBS orvel_content_compiler)
