orvel_fuzz(NAME sounds_bin SOURCES ${CMAKE_CURRENT_LIST_DIR}/sounds_bin_fuzz.cpp DEPS orvel_sound)
# The seeds come from the content compiler's sound library.
orvel_seed_writer(NAME sounds_bin DEPS orvel_sound LIBS orvel_sound_compiler)
