orvel_fuzz(NAME combat_covers SOURCES ${CMAKE_CURRENT_LIST_DIR}/combat_covers_fuzz.cpp DEPS orvel_ai)
# The seeds are the demo levels' combat covers, compiled from their covers sources by the content
# compiler.
orvel_seed_writer(NAME combat_covers DEPS orvel_ai LIBS orvel_content_compiler
                  DEFINES ORVEL_DEMO_COVERS="${CMAKE_SOURCE_DIR}/content/demo/covers")
