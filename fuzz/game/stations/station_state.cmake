orvel_fuzz(NAME station_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/station_state_fuzz.cpp DEPS orvel_game)
# Writes the seed corpus (fuzz/corpus/station_state): the saved configurations and states of both
# hand-cars (one with its timed accelerations and drive), the stand and the mounted gun (hot, with
# a crew's burst), each behind its selector byte.
orvel_seed_writer(NAME station_state DEPS orvel_game)
