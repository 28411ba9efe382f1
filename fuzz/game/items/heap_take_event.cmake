orvel_fuzz(NAME heap_take_event SOURCES ${CMAKE_CURRENT_LIST_DIR}/heap_take_event_fuzz.cpp DEPS orvel_game)
orvel_seed_writer(NAME heap_take_event DEPS orvel_game)
