orvel_fuzz(NAME string_table SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/string_table_fuzz.cpp DEPS orvel_ui)
# The seeds are the table writer's output.
orvel_seed_writer(NAME string_table DEPS orvel_ui)
