orvel_fuzz(NAME theora_video SOURCES ${CMAKE_CURRENT_LIST_DIR}/theora_video_fuzz.cpp DEPS orvel_platform_video)
orvel_seed_writer(NAME theora_video DEPS orvel_platform_video LIBS orvel_video_compiler)
