orvel_fuzz(NAME lamp_params SOURCES ${CMAKE_CURRENT_LIST_DIR}/lamp_params_fuzz.cpp DEPS orvel_game)
# Writes the seed corpus (fuzz/corpus/lamp_params): lamps and a torch configured as the demo's are,
# their relations and animation named, saved with their states.
orvel_seed_writer(NAME lamp_params DEPS orvel_game)
