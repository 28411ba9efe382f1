// Equality of script values: by type, floats within their tolerance, handles by reference.
#include <gtest/gtest.h>

#include "core/strings/str_shared.h"
#include "core/values/vs_value.h"

namespace {

TEST(vs_value, equalsComparesWithinTheTypeAndNeverAcrossTypes) {
    struct equal_case {
        const char* what;
        void (*a)(vs_value&);
        void (*b)(vs_value&);
        bool equal;
    } cases[] = {
        {"two empties", [](vs_value&) {}, [](vs_value&) {}, true},
        {"floats within 1e-5", [](vs_value& v) { v.set_fp32(1.0f); },
         [](vs_value& v) { v.set_fp32(1.000005f); }, true},
        {"floats apart", [](vs_value& v) { v.set_fp32(1.0f); }, [](vs_value& v) { v.set_fp32(1.0001f); },
         false},
        {"a float and a u32", [](vs_value& v) { v.set_fp32(0.0f); }, [](vs_value& v) { v.set_u32(0); },
         false},
        {"one interned string", [](vs_value& v) { v.set_string(str_shared("a")); },
         [](vs_value& v) { v.set_string(str_shared("a")); }, true},
        {"two strings", [](vs_value& v) { v.set_string(str_shared("a")); },
         [](vs_value& v) { v.set_string(str_shared("b")); }, false},
        {"ids of one name", [](vs_value& v) { v.set_named_id(7, 1, str_shared("x")); },
         [](vs_value& v) { v.set_named_id(7, 1, str_shared("x")); }, true},
        {"ids of two flags", [](vs_value& v) { v.set_named_id(7, 1, str_shared("x")); },
         [](vs_value& v) { v.set_named_id(7, 0, str_shared("x")); }, false},
        {"packed records apart in their float", [](vs_value& v) { v.set_packed(1, 2, 3, 4, 0.5f); },
         [](vs_value& v) { v.set_packed(1, 2, 3, 4, 0.50001f); }, false},
        {"small numbers",
         [](vs_value& v) {
             const uint16_t n = 9;
             v.set_small(&n, vs_value::type_small);
         },
         [](vs_value& v) {
             const uint16_t n = 9;
             v.set_small(&n, vs_value::type_small);
         },
         true},
    };
    for (const equal_case& c : cases) {
        vs_value a, b;
        c.a(a);
        c.b(b);
        EXPECT_EQ(vs_value::equals(a, b), c.equal) << c.what;
        EXPECT_EQ(vs_value::equals(b, a), c.equal) << c.what;
    }
}

} // namespace
