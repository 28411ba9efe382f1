orvel_fuzz(NAME npc_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/npc_state_fuzz.cpp DEPS orvel_game)
# Also compiles the yard's guard and worker placements from the demo's entity source.
orvel_seed_writer(NAME npc_state DEPS orvel_game LIBS orvel_content_compiler
                  DEFINES ORVEL_DEMO_ENTITIES="${CMAKE_SOURCE_DIR}/content/demo/entities/demo_entities.txt")
