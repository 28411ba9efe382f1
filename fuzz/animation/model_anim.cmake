# The animation side of ".model" files: the loader over any bytes, and the tables it keeps.
orvel_fuzz(NAME model_anim SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_anim_fuzz.cpp DEPS orvel_animation)
# Writes fuzz/corpus/model_anim with the content compiler's model command, every version.
orvel_seed_writer(NAME model_anim DEPS orvel_animation LIBS orvel_content_compiler)
