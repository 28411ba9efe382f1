orvel_fuzz(NAME texture_files SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/texture_files_fuzz.cpp DEPS orvel_urender)
