// Runs this test program again as a child with a changed environment, for the behaviour of a
// process that starts without a display.
#pragma once

#include <string>
#include <vector>

namespace wtest {

struct child_result {
    bool started = false;
    int exit_code = -1; // -1 when it did not exit normally
    std::string out;    // stdout and stderr, interleaved
};

// Runs the test named test_name ("suite.name") alone in a child; unset names are removed from the
// environment and set entries ("NAME=value") added or replaced.
child_result run_test_in_child(const std::string& test_name, const std::vector<std::string>& unset,
                               const std::vector<std::string>& set);

// The value of the child's marker variable; empty in the parent.
const char* child_role();

} // namespace wtest
