orvel_fuzz(NAME sound_occlusion SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_occlusion_fuzz.cpp DEPS orvel_sound)
# The seeds are the content compiler's occlusion chunks of a doorway and of three rooms in a row.
orvel_seed_writer(NAME sound_occlusion DEPS orvel_sound LIBS orvel_content_compiler)
