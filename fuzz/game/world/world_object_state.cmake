orvel_fuzz(NAME world_object_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/world_object_state_fuzz.cpp DEPS orvel_game)
# Writes the seed corpus (fuzz/corpus/world_object_state): the saved configurations and states of a
# water zone (idle and gliding), of a force field, of a bush and of the old bush zone, each behind its
# selector byte.
orvel_seed_writer(NAME world_object_state DEPS orvel_game)
