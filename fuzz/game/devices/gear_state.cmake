orvel_fuzz(NAME gear_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/gear_state_fuzz.cpp DEPS orvel_game)
# Writes the seed corpus (fuzz/corpus/gear_state): the saved configurations and states of the torch,
# the night vision, the lighter and the map with three texts, each behind its selector byte.
orvel_seed_writer(NAME gear_state DEPS orvel_game)
