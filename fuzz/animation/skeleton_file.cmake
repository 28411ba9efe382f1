# Skeleton files: the loader over any bytes, and what it keeps inside its counts.
orvel_fuzz(NAME skeleton_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/skeleton_file_fuzz.cpp DEPS orvel_animation)
# Writes fuzz/corpus/skeleton_file with the content compiler's skeleton command, every version and mode.
orvel_seed_writer(NAME skeleton_file DEPS orvel_animation LIBS orvel_content_compiler)
