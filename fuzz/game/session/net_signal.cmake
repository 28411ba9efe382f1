orvel_fuzz(NAME net_signal SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_signal_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME net_signal DEPS orvel_game)
