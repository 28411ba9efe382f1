#pragma once

// Folders and programs of the checkout and its build that tests, benchmarks and seed writers read,
// by the name of the definition that stands for them (ORVEL_DEMO_SHADERS and the like). The paths
// live in one small source the build writes per program, so the sources that read them compile
// alike in every clone and the compiler cache keeps them.
const char* orvel_test_path(const char* name);
