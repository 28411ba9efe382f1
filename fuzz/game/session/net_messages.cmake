orvel_fuzz(NAME net_messages SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_messages_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME net_messages DEPS orvel_game)
