# Block properties: every registered block class's loader over any bytes, then save, clone, destroy.
orvel_fuzz(NAME block_props SOURCES ${CMAKE_CURRENT_LIST_DIR}/block_props_fuzz.cpp DEPS orvel_vs)
# Writes fuzz/corpus/block_props from the block zoo's sources with the content compiler.
orvel_seed_writer(NAME block_props DEPS orvel_vs LIBS orvel_content_compiler
                  DEFINES "ZOO_SOURCES=\"${CMAKE_SOURCE_DIR}/content/demo/scripts\"")
