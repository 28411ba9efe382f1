orvel_fuzz(NAME cover_record SOURCES ${CMAKE_CURRENT_LIST_DIR}/cover_record_fuzz.cpp DEPS orvel_ai)
# The seeds come from the content compiler's typed data.
orvel_seed_writer(NAME cover_record DEPS orvel_core LIBS orvel_content_compiler)
