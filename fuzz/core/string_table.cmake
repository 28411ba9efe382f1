orvel_fuzz(NAME string_table SOURCES ${CMAKE_CURRENT_LIST_DIR}/string_table_fuzz.cpp DEPS orvel_core
           LIBS orvel_stable_file)
# The seeds are the table writer's output and the string compiler's tables of the demo's languages.
orvel_seed_writer(NAME string_table DEPS orvel_core LIBS orvel_stable_file orvel_content_compiler
                  DEFINES ORVEL_DEMO_STRINGS="${CMAKE_SOURCE_DIR}/content/demo/strings")
