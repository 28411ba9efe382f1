orvel_fuzz(NAME subtitle_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/subtitle_state_fuzz.cpp DEPS orvel_ui)
# Writes the seed corpus (fuzz/corpus/subtitle_state): the subtitles' saved state in its keys'
# order, as the yard's save holds it with a hint and a subtitle on screen.
orvel_seed_writer(NAME subtitle_state DEPS orvel_core)
