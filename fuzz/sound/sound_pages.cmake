orvel_fuzz(NAME sound_pages SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_pages_fuzz.cpp DEPS orvel_sound)
# The seeds are the content compiler's encoded tones behind their header bytes.
orvel_seed_writer(NAME sound_pages DEPS orvel_sound LIBS orvel_sound_compiler)
