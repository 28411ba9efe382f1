# The shader package table with the compiled-effect reader, the .fx front end, and render_subst_all.
orvel_fuzz(NAME shader_package SOURCES ${CMAKE_CURRENT_LIST_DIR}/shader_package_fuzz.cpp DEPS orvel_urender)
orvel_fuzz(NAME fx_source SOURCES ${CMAKE_CURRENT_LIST_DIR}/fx_source_fuzz.cpp DEPS orvel_platform_gpu)
orvel_fuzz(NAME render_subst_all SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_subst_all_fuzz.cpp DEPS orvel_urender)
# Writes the three corpora (fuzz/corpus/shader_package, fx_source, render_subst_all) with contentc's
# shader packer and typed-data compiler.
orvel_seed_writer(NAME shader_package DEPS orvel_urender LIBS orvel_shader_packer orvel_content_compiler
                  orvel_vfx_writer orvel_testing DEFINES ORVEL_DEMO_SHADERS="${CMAKE_SOURCE_DIR}/content/demo/shaders")
