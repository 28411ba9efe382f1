#include "core/refs/ref_counted.h"
#include "vs/u_vs_core/vs_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct counted : ref_object {};

// What a value of each type holds, and the count of the handle it names (str_shared entry or weak
// cell), or -1 for plain payloads.
struct fixture_values {
    str_shared text{"vs_value text"};
    ref_ptr<counted> object{new counted};
    weak_ref link;
    fixture_values() { link.set_object(object.get()); }

    void fill(vs_value& v, uint8_t type) {
        switch (type) {
        case vs_value::type_string:
            v.set_string(text);
            break;
        case vs_value::type_entity:
        case vs_value::type_entity_other:
            v.set_entity(link, type);
            break;
        case vs_value::type_words:
            v.set_words(0x1122334455667788ull, 0x99AABBCCDDEEFF00ull);
            break;
        case vs_value::type_named_id:
            v.set_named_id(0x1234, 7, text);
            break;
        default: {
            const unsigned char raw[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
            v.set_plain(type, raw, sizeof raw);
        }
        }
    }
    int32_t count_of(uint8_t type) const {
        switch (type) {
        case vs_value::type_string:
        case vs_value::type_named_id:
            return text.entry()->count.load();
        case vs_value::type_entity:
        case vs_value::type_entity_other:
            return link.cell()->count.load();
        default:
            return -1;
        }
    }
};

class vs_value_types : public ::testing::TestWithParam<uint8_t> {};

// A copy takes a reference of its own; resets give every reference back.
TEST_P(vs_value_types, copyTakesItsOwnReferenceAndResetReturnsIt) {
    const uint8_t type = GetParam();
    fixture_values f;
    const int32_t base = f.count_of(type);
    {
        vs_value a, b;
        f.fill(a, type);
        EXPECT_EQ(a.type, type);
        vs_value::copy(b, a);
        EXPECT_EQ(b.type, type);
        EXPECT_EQ(std::memcmp(a.payload, b.payload, sizeof a.payload), 0) << "the same handles and bytes";
        if (base >= 0) {
            EXPECT_EQ(f.count_of(type), base + 2);
        }
        a.reset();
        EXPECT_EQ(a.type, vs_value::type_none);
        if (base >= 0) {
            EXPECT_EQ(f.count_of(type), base + 1);
        }
        // A copy onto itself changes nothing.
        vs_value::copy(b, b);
        EXPECT_EQ(b.type, type);
        if (base >= 0) {
            EXPECT_EQ(f.count_of(type), base + 1);
        }
    }
    EXPECT_EQ(f.count_of(type), base) << "the destructor resets";
}
INSTANTIATE_TEST_SUITE_P(tags, vs_value_types,
                         ::testing::Values(vs_value::type_string, vs_value::type_entity,
                                           vs_value::type_entity_other, vs_value::type_words,
                                           vs_value::type_named_id, uint8_t(3)),
                         [](const ::testing::TestParamInfo<uint8_t>& i) { return std::to_string(i.param); });

TEST(vs_value, viewsReadThePayloadOfTheirTypeOnly) {
    fixture_values f;
    vs_value v;
    f.fill(v, vs_value::type_named_id);
    EXPECT_EQ(v.named_id(), 0x1234);
    EXPECT_EQ(v.named_flag(), 7);
    ASSERT_NE(v.name(), nullptr);
    EXPECT_EQ(*v.name(), f.text);
    EXPECT_EQ(v.string(), nullptr);
    f.fill(v, vs_value::type_words);
    EXPECT_EQ(v.word(0), 0x1122334455667788ull);
    EXPECT_EQ(v.word(1), 0x99AABBCCDDEEFF00ull);
    EXPECT_EQ(v.name(), nullptr);
    EXPECT_EQ(v.named_id(), 0xFFFF);
}

// Two values naming one cell keep one count each: the reset empties the destination first, so the
// copy takes a count of its own, and the cell survives the source's release.
TEST(vs_value, copyBetweenValuesOfOneCellKeepsOneCountPerHolder) {
    fixture_values f;
    const int32_t base = f.count_of(vs_value::type_entity);
    vs_value a, b;
    f.fill(a, vs_value::type_entity);
    f.fill(b, vs_value::type_entity);
    EXPECT_EQ(f.count_of(vs_value::type_entity), base + 2);
    vs_value::copy(b, a);
    EXPECT_EQ(f.count_of(vs_value::type_entity), base + 2);
    a.reset();
    EXPECT_EQ(f.count_of(vs_value::type_entity), base + 1);
    ASSERT_NE(b.entity(), nullptr);
    EXPECT_TRUE(b.entity()->is_alive());
    b.reset();
    EXPECT_EQ(f.count_of(vs_value::type_entity), base);
}

// Raw bytes never pose as handles.
TEST(vs_value, plainBytesOfAHandleTypeAreRefused) {
    vs_value v;
    const unsigned char raw[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    v.set_plain(vs_value::type_string, raw, sizeof raw);
    EXPECT_EQ(v.type, vs_value::type_none);
    EXPECT_EQ(v.string(), nullptr);
}

} // namespace
