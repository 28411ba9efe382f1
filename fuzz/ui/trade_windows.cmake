orvel_fuzz(NAME trade_windows SOURCES ${CMAKE_CURRENT_LIST_DIR}/trade_windows_fuzz.cpp DEPS orvel_ui)
# Writes the seed corpus (fuzz/corpus/trade_windows) from the demo's two shop windows with the
# content compiler; not a fuzz target.
orvel_seed_writer(NAME trade_windows DEPS orvel_core LIBS orvel_content_compiler)
