orvel_fuzz(NAME sound_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_state_fuzz.cpp DEPS orvel_sound)
# The seeds are the manager's own saves of a level of two openings, one closing, with a scheme.
orvel_seed_writer(NAME sound_state DEPS orvel_sound)
