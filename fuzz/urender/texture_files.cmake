orvel_fuzz(NAME texture_files SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_files_fuzz.cpp DEPS orvel_urender)
orvel_seed_writer(NAME texture_files DEPS orvel_urender LIBS orvel_content_compiler)
