orvel_fuzz(NAME ai_script_record SOURCES ${CMAKE_CURRENT_LIST_DIR}/ai_script_record_fuzz.cpp DEPS orvel_ai)
# The seeds come from the records' own writers.
orvel_seed_writer(NAME ai_script_record DEPS orvel_ai)
