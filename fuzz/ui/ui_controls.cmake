orvel_fuzz(NAME ui_controls SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_controls_fuzz.cpp DEPS orvel_ui)
# Writes the seed corpus (fuzz/corpus/ui_controls): a menu's control list of every class the
# factory makes, compiled keyed and plain with the content compiler, each also cut short.
orvel_seed_writer(NAME ui_controls DEPS orvel_core LIBS orvel_content_compiler)
