orvel_fuzz(NAME sound_handle_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_handle_state_fuzz.cpp DEPS orvel_sound)
# The seeds are the handle's own saves of an entity's, a script block's and no end callback.
orvel_seed_writer(NAME sound_handle_state DEPS orvel_sound)
