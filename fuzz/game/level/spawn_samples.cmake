# Spawn list records of a network game: the sample entities made from their stored bytes.
orvel_fuzz(NAME spawn_samples SOURCES ${CMAKE_CURRENT_LIST_DIR}/spawn_samples_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME spawn_samples DEPS orvel_game LIBS orvel_content_compiler)
