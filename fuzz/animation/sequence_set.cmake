# Sequence set files and saved sequence state: the readers over any bytes, and what they keep.
orvel_fuzz(NAME sequence_set SOURCES ${CMAKE_CURRENT_LIST_DIR}/sequence_set_fuzz.cpp DEPS orvel_animation)
# Writes fuzz/corpus/sequence_set with the content compiler's typed data command, plain and keyed.
orvel_seed_writer(NAME sequence_set DEPS orvel_animation LIBS orvel_content_compiler)
