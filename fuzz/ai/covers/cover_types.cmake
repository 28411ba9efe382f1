orvel_fuzz(NAME cover_types SOURCES ${CMAKE_CURRENT_LIST_DIR}/cover_types_fuzz.cpp DEPS orvel_ai)
# The seeds are the demo's cover types, compiled by the content compiler's typed data.
orvel_seed_writer(NAME cover_types DEPS orvel_core LIBS orvel_content_compiler
                  DEFINES ORVEL_DEMO_KEYED="${CMAKE_SOURCE_DIR}/content/demo/data/keyed")
