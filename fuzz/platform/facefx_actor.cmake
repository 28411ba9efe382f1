# Facial-animation actor files: the kit's reader over any bytes, and instances ticked on what it keeps.
orvel_fuzz(NAME facefx_actor SOURCES ${CMAKE_CURRENT_LIST_DIR}/facefx_actor_fuzz.cpp DEPS orvel_platform_face)
# Writes fuzz/corpus/facefx_actor with the content compiler's facefx command.
orvel_seed_writer(NAME facefx_actor DEPS orvel_animation LIBS orvel_content_compiler)
