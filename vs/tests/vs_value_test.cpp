/*
 * Checks what a vs_value owns, mostly by watching reference counts. fixture_values holds one
 * string and one weak link, fills values from them and reports the count of the handle that a type
 * shares. Tests take a base count before any value holds the handle, then compare after each fill,
 * copy and reset, so a leaked or doubly released reference shows as a wrong number. The remaining
 * tests cover typed views, the stored form, and vs_root_value, which wraps a value for the root
 * mover.
 */
#include "core/archive/archive_stream.h"
#include "core/refs/ref_counted.h"
#include "vs/u_vs_core/vs_root_value.h"
#include "core/values/vs_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

struct counted : ref_object {};

// What a value of each type holds, and the count of the handle it names (str_shared entry or weak
// cell), or -1 for plain payloads.
struct fixture_values {
    str_shared text{"vs_value text"};
    // The strong reference that keeps the entity alive; the link beside it only observes. It is
    // declared before the link and so exists when the constructor points the link at it.
    ref_ptr<counted> object{new counted};
    weak_ref link;
    fixture_values() { link.set_object(object.get()); }

    // Gives v the payload that suits the type. It may be called on a value already in use, since
    // the setters release what was held. Types without a case get sixteen different bytes through
    // set_plain and own nothing.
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
    // A string and a named id share the text's entry, and both entity types share the link's cell,
    // so types of one pair report the same number. The fixture's own handles are included, which
    // is why tests compare with a base rather than with a fixed count.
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
    // For a plain type this is -1, and the count checks below are skipped. With a base of 1, the
    // count is 3 while a and b both hold the handle, 2 after a.reset(), and 1 again after the
    // block.
    const int32_t base = f.count_of(type);
    {
        vs_value a, b;
        f.fill(a, type);
        EXPECT_EQ(a.type, type);
        vs_value::copy(b, a);
        EXPECT_EQ(b.type, type);
        // All 24 payload bytes are compared, so the bytes that the type does not use have to match
        // too.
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
        // A copy empties its destination first, so without a check for the same object this one
        // would wipe its own source.
        EXPECT_EQ(b.type, type);
        if (base >= 0) {
            EXPECT_EQ(f.count_of(type), base + 1);
        }
    }
    EXPECT_EQ(f.count_of(type), base) << "the destructor resets";
}
// The tag 3 stands for the plain types. The generator names each test by its number, because the
// default output for a uint8_t would be treated as a character.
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
    // A named id holds text as well, yet string() answers null: views go by the type tag, not by
    // what the payload happens to contain.
    EXPECT_EQ(v.string(), nullptr);
    f.fill(v, vs_value::type_words);
    EXPECT_EQ(v.word(0), 0x1122334455667788ull);
    EXPECT_EQ(v.word(1), 0x99AABBCCDDEEFF00ull);
    EXPECT_EQ(v.name(), nullptr);
    // For another type the id view answers 0xFFFF, unlike the number views, which answer zero.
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
    // b first gives up its count, leaving base + 1, then takes one through a, so the total is base
    // + 2 again.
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
    // The eight bytes are as wide as a pointer. Kept under type_string, they would be taken for a
    // string entry and released on reset, so the value has to end up empty.
    v.set_plain(vs_value::type_string, raw, sizeof raw);
    EXPECT_EQ(v.type, vs_value::type_none);
    EXPECT_EQ(v.string(), nullptr);
}

// Two pointers and a named id's name word fit with room to spare.
static_assert(sizeof(vs_value::payload) == 24);

// One row of the stored-form table; the comparison receives the written value first and the loaded
// one second.
struct stored_case {
    const char* what;
    void (*fill)(vs_value&);
    bool (*same)(const vs_value&, const vs_value&);
};

// "_value_type" then "value" in the type's own form, read back into an equal value.
TEST(vs_value, storedFormRoundTripsTheNumberAndTextTypes) {
    // Views answer zero for a wrong type, so two false booleans would look equal; the bool row
    // therefore also demands that the loaded one is true. The u32 row uses a number above the
    // range of s32, which a signed conversion would spoil.
    const stored_case cases[] = {
        {"bool", [](vs_value& v) { v.set_bool(true); },
         [](const vs_value& a, const vs_value& b) { return a.as_bool() == b.as_bool() && b.as_bool(); }},
        {"s32", [](vs_value& v) { v.set_s32(-7); },
         [](const vs_value& a, const vs_value& b) { return a.as_s32() == b.as_s32(); }},
        {"u32", [](vs_value& v) { v.set_u32(0xFFFFFFF0u); },
         [](const vs_value& a, const vs_value& b) { return a.as_u32() == b.as_u32(); }},
        {"fp32", [](vs_value& v) { v.set_fp32(2.5f); },
         [](const vs_value& a, const vs_value& b) { return a.as_fp32() == b.as_fp32(); }},
        {"stringz", [](vs_value& v) { v.set_string(str_shared("stored text")); },
         [](const vs_value& a, const vs_value& b) {
             return b.string() && std::string(a.string()->c_str()) == b.string()->c_str();
         }},
    };
    for (const stored_case& c : cases) {
        vs_value out;
        c.fill(out);
        storage_ref storage(memory_writer::create());
        ref_ptr<archive_stream> w(
            archive_writer_create(storage.get(), archive_stream::flag_unsized | archive_stream::flag_keyed));
        out.save(*w);
        ASSERT_FALSE(w->failed()) << c.what;
        // Finishing comes before the storage is read, because the reader is given the bytes and
        // length as they stand at that moment.
        w->finish();
        ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
        vs_value in;
        in.set_s32(99); // whatever it held goes
        ASSERT_TRUE(in.load(*r)) << c.what;
        EXPECT_EQ(in.type, out.type) << c.what;
        EXPECT_TRUE(c.same(out, in)) << c.what;
    }
}

TEST(vs_value, numberViewsAnswerZeroForAnotherType) {
    vs_value v;
    // The bits of 1.5f are 0x3FC00000, so a view that reinterpreted the payload instead of
    // checking the type would not answer zero.
    v.set_fp32(1.5f);
    EXPECT_EQ(v.type, vs_value::type_fp32);
    EXPECT_EQ(v.as_s32(), 0);
    EXPECT_EQ(v.as_u32(), 0u);
    EXPECT_FALSE(v.as_bool());
    EXPECT_EQ(v.as_fp32(), 1.5f);
}

TEST(vs_value, resetOfANamedIdReleasesItsName) {
    fixture_values f;
    const int32_t base = f.count_of(vs_value::type_named_id);
    vs_value v;
    v.set_named_id(5, 1, f.text);
    EXPECT_EQ(f.count_of(vs_value::type_named_id), base + 1);
    v.reset();
    EXPECT_EQ(v.type, vs_value::type_none);
    EXPECT_EQ(f.count_of(vs_value::type_named_id), base);
}

TEST(vs_value, aNamedIdSetOverAnEntityLinkReleasesTheLinkAndTakesTheNameAsItIs) {
    fixture_values f;
    const int32_t link_base = f.count_of(vs_value::type_entity);
    const int32_t name_base = f.count_of(vs_value::type_named_id);
    vs_value v;
    v.set_entity(f.link);
    EXPECT_EQ(f.count_of(vs_value::type_entity), link_base + 1);
    // This extra handle raises the name's count to name_base + 1. Moving it into v passes that
    // count on, so the total stays there; a copy would make it name_base + 2.
    str_shared moved = f.text;
    // The cast to an rvalue reference does what std::move does and selects the moving form.
    v.set_named_id(0x0102, 3, static_cast<str_shared&&>(moved));
    EXPECT_EQ(f.count_of(vs_value::type_entity), link_base) << "the link went first";
    EXPECT_EQ(moved.c_str(), nullptr) << "the caller's handle is emptied";
    EXPECT_EQ(f.count_of(vs_value::type_named_id), name_base + 1) << "moved in: no second count";
    EXPECT_EQ(v.named_id(), 0x0102);
    EXPECT_EQ(v.named_flag(), 3);
}

// set_small over any type leaves a value that owns nothing; the number sits in the first two bytes
// wherever that cannot pose as a handle.
TEST(vs_value, setSmallClearsTheOwnedWordsAndKeepsTheNumber) {
    fixture_values f;
    const uint16_t number = 0xBEEF;
    const uint8_t types[] = {vs_value::type_s32, vs_value::type_words, vs_value::type_named_id,
                             vs_value::type_string, vs_value::type_entity};
    for (uint8_t t : types) {
        vs_value v;
        f.fill(v, vs_value::type_named_id);
        // Taken after the fill, so it includes the reference held by v. One less after set_small
        // proves that the old name was released.
        const int32_t held = f.count_of(vs_value::type_named_id);
        v.set_small(&number, t);
        EXPECT_EQ(f.count_of(vs_value::type_named_id), held - 1) << int(t);
        EXPECT_EQ(v.type, t);
        uint64_t second;
        // The second word is where a named id keeps its name, so any leftover there would later be
        // released as a handle. memcpy reads it without assuming alignment.
        std::memcpy(&second, v.payload + 8, 8);
        EXPECT_EQ(second, 0u) << int(t);
        uint16_t low;
        std::memcpy(&low, v.payload, 2);
        const bool handle = t == vs_value::type_string || t == vs_value::type_entity;
        // In a string or an entity the first word is the handle itself, so the number is dropped
        // and the word is zero; the other types keep 0xBEEF there.
        EXPECT_EQ(low, handle ? 0 : number) << int(t);
        if (t == vs_value::type_named_id) {
            EXPECT_EQ(v.named_id(), number);
            // name() is not null here, because the type is right, but the handle it points to is
            // empty.
            EXPECT_EQ(v.name()->c_str(), nullptr);
        }
        v.reset(); // releases nothing it does not own
    }
}

TEST(vs_value, discardTripleDropsWhatTheObjectHandsOut) {
    // Hands out one reference for each value: two on the text and one on the link. The pointer f
    // must be set before fill_triple runs.
    struct source final : vs_triple_source {
        fixture_values* f;
        int calls = 0;
        void fill_triple(vs_value& a, vs_value& b, vs_value& c) override {
            ++calls;
            a.set_string(f->text);
            b.set_entity(f->link);
            c.set_named_id(1, 0, f->text);
        }
    };
    fixture_values f;
    const int32_t names = f.count_of(vs_value::type_string);
    const int32_t links = f.count_of(vs_value::type_entity);
    source s;
    s.f = &f;
    // While the three values exist the text has two more counts and the link one more; both must
    // be back at their base when the call returns.
    vs_value::discard_triple(s);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(f.count_of(vs_value::type_string), names);
    EXPECT_EQ(f.count_of(vs_value::type_entity), links);
}

} // namespace

// A script value handed to the root mover: an entity only counts while it lives, equality is by
// type and payload, and the mover's copy holds references of its own.
TEST(vs_root_value, entityValuesReferWhileTheEntityLivesAndCopiesStandAlone) {
    ref_ptr<counted> object{new counted};
    weak_ref link;
    link.set_object(object.get());
    vs_root_value e;
    e.value.set_entity(link, vs_value::type_entity_other);
    EXPECT_EQ(e.type(), vs_value::type_entity_other);
    EXPECT_TRUE(e.has_payload());
    vs_root_value n;
    n.value.set_u32(5);
    EXPECT_FALSE(n.has_payload()) << "not an entity";
    // clone returns an object that the caller owns, so it goes straight into a unique_ptr.
    std::unique_ptr<root_mover_value> copy(e.clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->same_as(e));
    EXPECT_FALSE(copy->same_as(n));
    vs_root_value other;
    // The same link under the other entity type: the payload matches, so only the type can make
    // the two unequal.
    other.value.set_entity(link, vs_value::type_entity);
    EXPECT_FALSE(other.same_as(e)) << "the type counts";
    e.value.reset();
    EXPECT_TRUE(copy->has_payload()) << "the copy keeps its own reference";
    link.reset();
    // This drops the last strong reference. The copy keeps its weak link but does not keep the
    // entity alive, so has_payload turns false.
    object.reset();
    EXPECT_FALSE(copy->has_payload()) << "the entity went";
}
