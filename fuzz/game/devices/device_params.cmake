orvel_fuzz(NAME device_params SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_params_fuzz.cpp DEPS orvel_game)
# Writes the seed corpus (fuzz/corpus/device_params): the demo's four device records compiled by the
# content compiler and the devices' saved states, each behind its selector byte.
orvel_seed_writer(NAME device_params DEPS orvel_game LIBS orvel_content_compiler)
