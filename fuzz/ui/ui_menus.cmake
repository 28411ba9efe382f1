orvel_fuzz(NAME ui_menus SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_menus_fuzz.cpp DEPS orvel_ui)
# Writes the seed corpus (fuzz/corpus/ui_menus): the demo's menu scene and menus, compiled keyed
# with the content compiler, each also cut short.
orvel_seed_writer(NAME ui_menus DEPS orvel_core LIBS orvel_content_compiler
                  DEFINES ORVEL_DEMO_KEYED="${CMAKE_SOURCE_DIR}/content/demo/data/keyed")
