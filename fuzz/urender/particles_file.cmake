orvel_fuzz(NAME particles_file SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/particles_file_fuzz.cpp DEPS orvel_urender)
# The seeds come from the content compiler's particle library form.
orvel_seed_writer(NAME particles_file DEPS orvel_urender LIBS orvel_particle_compiler)
