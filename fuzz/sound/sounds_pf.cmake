orvel_fuzz(NAME sounds_pf SOURCES ${CMAKE_CURRENT_LIST_DIR}/sounds_pf_fuzz.cpp DEPS orvel_sound)
# The seeds come from the content compiler's sound library.
orvel_seed_writer(NAME sounds_pf DEPS orvel_sound LIBS orvel_sound_compiler)
