orvel_fuzz(NAME music_schemes SOURCES ${CMAKE_CURRENT_LIST_DIR}/music_schemes_fuzz.cpp DEPS orvel_sound)
# The seeds are the yard's music scheme as contentc sound writes it, plain and keyed.
orvel_seed_writer(NAME music_schemes DEPS orvel_sound)
