// Tests against a real X server end early when they cannot reach one. Without a display that is a
// skip; where the test run provides one (scripts/test sets ORVEL_DISPLAY_REQUIRED) it is a failure,
// so a broken display can never pass the run silently.
//
//     if (!x.open()) LIVE_DISPLAY_MISSING() << "the test cannot reach the X server";
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace test_support {

inline bool display_required() {
    const char* v = std::getenv("ORVEL_DISPLAY_REQUIRED");
    return v && *v && *v != '0';
}

} // namespace test_support

#define LIVE_DISPLAY_MISSING()                                                                               \
    return ::testing::internal::AssertHelper(                                                                \
               test_support::display_required() ? ::testing::TestPartResult::kFatalFailure                   \
                                                : ::testing::TestPartResult::kSkip,                          \
               __FILE__, __LINE__, "the live display is missing") = ::testing::Message()
