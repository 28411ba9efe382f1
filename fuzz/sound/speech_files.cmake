orvel_fuzz(NAME speech_files SOURCES ${CMAKE_CURRENT_LIST_DIR}/speech_files_fuzz.cpp DEPS orvel_sound)
# The seeds are the demo's three talk files as contentc speech writes them, plain and keyed.
orvel_seed_writer(NAME speech_files DEPS orvel_sound)
