orvel_fuzz(NAME hud_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/hud_state_fuzz.cpp DEPS orvel_ui)
# Writes the seed corpus (fuzz/corpus/hud_state): the HUD's saved state in its keys' order (the
# UI's whole library cannot join the seed program, whose tools carry the string-table files too).
orvel_seed_writer(NAME hud_state DEPS orvel_core)
