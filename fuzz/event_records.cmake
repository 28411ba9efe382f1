orvel_fuzz(NAME event_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/event_records_fuzz.cpp DEPS orvel_game)
# The seeds are hand-made records.
orvel_seed_writer(NAME event_records DEPS orvel_core)
