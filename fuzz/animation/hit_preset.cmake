# Hit-factor preset files: the reader over any bytes, binding bones of one skeleton.
orvel_fuzz(NAME hit_preset SOURCES ${CMAKE_CURRENT_LIST_DIR}/hit_preset_fuzz.cpp DEPS orvel_animation)
# Writes fuzz/corpus/hit_preset with the content compiler's typed data command, plain and keyed.
orvel_seed_writer(NAME hit_preset DEPS orvel_animation LIBS orvel_content_compiler)
