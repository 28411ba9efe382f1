orvel_fuzz(NAME model_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_file_fuzz.cpp DEPS orvel_urender)
orvel_seed_writer(NAME model_file DEPS orvel_urender LIBS orvel_content_compiler)
