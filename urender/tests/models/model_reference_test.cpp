/*
 * Checks how a reference written as model@preset,modificator is taken apart, put together and
 * given a new last part. The split and join tests walk tables of literal cases that mirror each
 * other, so a change to the written form has to hold in both directions. Refused input and a name
 * longer than the buffer are tried after the tables.
 */
#include <gtest/gtest.h>

#include "urender/models/model_reference.h"

#include <string>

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
        // EXPECT_STREQ tells a null pointer from an empty string, so an empty part is compared as
        // "" whatever its c_str() gives.
        EXPECT_STREQ(p.preset.empty() ? "" : p.preset.c_str(), c.preset) << c.reference;
        EXPECT_STREQ(p.modificator.empty() ? "" : p.modificator.c_str(), c.modificator) << c.reference;
    }
    model_name_parts p;
    EXPECT_FALSE(model_name_split(nullptr, &p));
    EXPECT_FALSE(model_name_split("", &p));
    EXPECT_FALSE(model_name_split("@camo,worn", &p));
    EXPECT_TRUE(p.model.empty());
}

TEST(model_reference, joinsWhatIsGivenAndReplacesTheLastPart) {
    const struct {
        const char *name, *a, *b, *joined;
    } cases[] = {
        {"gun", "camo", "worn", "gun@camo,worn"},
        {"gun", "", "worn", "gun@,worn"},
        {"gun", nullptr, "worn", "gun@,worn"},
        {"gun", "camo", "", "gun@camo"},
        {"gun", "", "", "gun"},
        {"gun", nullptr, nullptr, "gun"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(model_name_join(c.name, c.a, c.b).c_str(), c.joined) << c.joined;
    EXPECT_STREQ(model_name_replace_last("a@b@camo,worn", "new").c_str(), "a@b@camo,new");
    // Without a preset, the @ and an empty preset go in before the comma, the same form
    // model_name_join gives for ("gun", "", "new").
    EXPECT_STREQ(model_name_replace_last("gun", "new").c_str(), "gun@,new");
    EXPECT_STREQ(model_name_replace_last("gun@camo,worn", "").c_str(), "gun@camo");
    // A long name is cut at the buffer's length rather than overrunning it.
    const std::string longname(400, 'x');
    EXPECT_EQ(std::string(model_name_join(longname.c_str(), "a", "b").c_str()).size(), model_reference_max);
}

} // namespace model_reference_test_cases
