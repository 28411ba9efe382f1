orvel_fuzz(NAME online_profile SOURCES ${CMAKE_CURRENT_LIST_DIR}/online_profile_fuzz.cpp DEPS orvel_platform_online)
orvel_seed_writer(NAME online_profile DEPS orvel_platform_online)
