# Motion files: the motion reader and every track sampler over what it accepts.
orvel_fuzz(NAME motion_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/motion_file_fuzz.cpp DEPS orvel_animation)
# Writes fuzz/corpus/motion_file with the content compiler's motion command, in every version.
orvel_seed_writer(NAME motion_file DEPS orvel_animation LIBS orvel_content_compiler)
