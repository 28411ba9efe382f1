orvel_fuzz(NAME level_render SOURCES ${CMAKE_CURRENT_LIST_DIR}/level_render_fuzz.cpp DEPS orvel_urender)
orvel_seed_writer(NAME level_render DEPS orvel_urender)
