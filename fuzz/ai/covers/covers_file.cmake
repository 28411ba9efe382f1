orvel_fuzz(NAME covers_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/covers_file_fuzz.cpp DEPS orvel_ai)
# The seeds come from the cover manager's own writer.
orvel_seed_writer(NAME covers_file DEPS orvel_ai)
