orvel_fuzz(NAME combat_task_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/combat_task_state_fuzz.cpp DEPS orvel_ai)
# The seeds come from the tasks' own writers.
orvel_seed_writer(NAME combat_task_state DEPS orvel_ai)
