#include <gtest/gtest.h>

#include "urender/models/model_reference.h"

namespace model_reference_test_cases {

TEST(model_reference, splitsAtTheLastAtThenTheCommas) {
    const struct {
        const char* reference;
        const char* model;
        const char* preset;
        const char* modificator;
    } cases[] = {
        {"gun@camo,worn", "gun", "camo", "worn"},
        {"gun@camo", "gun", "camo", ""},
        {"gun", "gun", "", ""},
        {"a@b@c,d", "a@b", "c", "d"},
        {"gun@,worn", "gun", "", "worn"},
        {"gun@camo,worn,extra", "gun", "camo", "worn"},
        {"props\\yard_crate@", "props\\yard_crate", "", ""},
    };
    for (const auto& c : cases) {
        model_name_parts p;
        ASSERT_TRUE(model_name_split(c.reference, &p)) << c.reference;
        EXPECT_STREQ(p.model.c_str(), c.model) << c.reference;
        EXPECT_STREQ(p.preset.empty() ? "" : p.preset.c_str(), c.preset) << c.reference;
        EXPECT_STREQ(p.modificator.empty() ? "" : p.modificator.c_str(), c.modificator) << c.reference;
    }
    model_name_parts p;
    EXPECT_FALSE(model_name_split(nullptr, &p));
    EXPECT_FALSE(model_name_split("", &p));
    EXPECT_FALSE(model_name_split("@camo,worn", &p));
    EXPECT_TRUE(p.model.empty());
}

} // namespace model_reference_test_cases
