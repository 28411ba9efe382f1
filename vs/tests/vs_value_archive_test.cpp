/*
 * Saves script values and parameter lists into in-memory archives, reads them back and compares
 * the result with what went in. A test fills a value, saves it through the writer of a written,
 * then asks the same object for a reader, which ends the writing. The target of a load usually
 * holds something already, so leftovers would show. Entity and cover links are stored as ids that
 * the shared vs_value_links resolver translates, so tests with links install a table_resolver
 * first. Some records are written or read field by field instead, to pin down the stored layout
 * itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "animation/playback/param_values.h"
#include "core/values/vs_value.h"
#include "core/values/vs_value_links.h"

namespace {

struct target : ref_object {};

// Ids 1 to 3 name live objects; entities and covers have separate tables.
class table_resolver final : public vs_value_link_resolver {
  public:
    // Slot 0 stays null, so id 0 resolves to an empty link. These are the strong references that
    // keep the targets alive; the links given out are weak. Each table has objects of its own, so
    // an entity id looked up among the covers gives the wrong object and fails the comparison.
    ref_ptr<target> entities[4], covers[4];
    table_resolver() {
        for (int i = 1; i < 4; ++i) {
            entities[i] = ref_ptr<target>(new target);
            covers[i] = ref_ptr<target>(new target);
        }
    }
    static weak_ref of(target* t) {
        weak_ref r;
        if (t) r.set_object(t);
        return r;
    }
    // The bound check turns an id past the table, such as 200 or 0xFFFF, into an empty link
    // instead of an out-of-range read.
    weak_ref entity_by_id(uint16_t id) override { return id < 4 ? of(entities[id].get()) : weak_ref(); }
    weak_ref cover_by_index(uint16_t id) override { return id < 4 ? of(covers[id].get()) : weak_ref(); }
    uint16_t entity_id(const weak_ref& r) override { return find(entities, r); }
    uint16_t cover_index(const weak_ref& r) override { return find(covers, r); }

  private:
    // The search starts at 1 because slot 0 names nothing. An empty or dead link yields null,
    // which matches no filled slot, so it falls through to 0xFFFF, the id stored for "none".
    static uint16_t find(ref_ptr<target> (&t)[4], const weak_ref& r) {
        for (uint16_t i = 1; i < 4; ++i)
            if (t[i] && r.get<target>() == t[i].get()) return i;
        return 0xFFFF;
    }
};

// Installs a resolver for one scope and puts the former one back. Declare it after the resolver it
// points to: locals are destroyed in reverse order, so the shared pointer is restored before that
// resolver goes.
class installed_resolver {
  public:
    explicit installed_resolver(vs_value_link_resolver* r) : saved_(vs_value_links.load()) {
        vs_value_links.store(r);
    }
    ~installed_resolver() { vs_value_links.store(saved_); }

  private:
    vs_value_link_resolver* saved_;
};

// One record in memory, first written and then read. The storage is declared before the writer
// because the writer is created on it, and it has to outlive any reader made from its bytes.
struct written {
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w;
    explicit written(bool keyed) {
        w = archive_writer_create(storage.get(), archive_stream::flag_unsized |
                                                     (keyed ? uint32_t(archive_stream::flag_keyed) : 0u));
    }
    ref_ptr<archive_stream> reader() {
        // The writer is finished before the bytes and their length are taken, so nothing may be
        // saved through w after this call.
        w->finish();
        return archive_reader_create({}, storage->bytes(), storage->content_length());
    }
};

// One row of the round-trip table. The functions are plain pointers, which lambdas convert to only
// without captures, so the resolver is passed in as an argument.
struct value_case {
    const char* what;
    void (*fill)(vs_value&, table_resolver&);
    bool (*same)(const vs_value& out, const vs_value& in, table_resolver&);
};

// Several rows compare the type with a bare number rather than the constant. The type byte is part
// of the stored form, so renumbering the constants must fail here.
const value_case value_cases[] = {
    {"empty", [](vs_value&, table_resolver&) {},
     [](const vs_value&, const vs_value& in, table_resolver&) { return in.type == vs_value::type_none; }},
    {"bool", [](vs_value& v, table_resolver&) { v.set_bool(true); },
     [](const vs_value&, const vs_value& in, table_resolver&) { return in.type == 1 && in.as_bool(); }},
    {"s32", [](vs_value& v, table_resolver&) { v.set_s32(-123456); },
     [](const vs_value&, const vs_value& in, table_resolver&) { return in.as_s32() == -123456; }},
    {"u32", [](vs_value& v, table_resolver&) { v.set_u32(0xFEDCBA98u); },
     [](const vs_value&, const vs_value& in, table_resolver&) { return in.as_u32() == 0xFEDCBA98u; }},
    {"fp32", [](vs_value& v, table_resolver&) { v.set_fp32(-0.25f); },
     [](const vs_value&, const vs_value& in, table_resolver&) { return in.as_fp32() == -0.25f; }},
    {"string", [](vs_value& v, table_resolver&) { v.set_string(str_shared("walk_to_door")); },
     [](const vs_value&, const vs_value& in, table_resolver&) {
         // The view is null when the value has another type, so it is tested before its text is
         // read.
         return in.string() && std::string(in.string()->c_str()) == "walk_to_door";
     }},
    {"empty string", [](vs_value& v, table_resolver&) { v.set_string(str_shared()); },
     [](const vs_value&, const vs_value& in, table_resolver&) {
         return in.string() && in.string()->empty();
     }},
    {"entity",
     [](vs_value& v, table_resolver& r) { v.assign_link(table_resolver::of(r.entities[2].get()), 8); },
     [](const vs_value&, const vs_value& in, table_resolver& r) {
         // The link travels as an id: find gives 2 for entities[2] on saving, and entity_by_id(2)
         // gives the same object back on loading.
         return in.type == 8 && in.entity()->get<target>() == r.entities[2].get();
     }},
    {"cover", [](vs_value& v, table_resolver& r) { v.assign_link(table_resolver::of(r.covers[3].get()), 9); },
     [](const vs_value&, const vs_value& in, table_resolver& r) {
         return in.type == 9 && in.entity()->get<target>() == r.covers[3].get();
     }},
    {"small",
     [](vs_value& v, table_resolver&) {
         const uint16_t n = 4321;
         v.set_small(&n, vs_value::type_small);
     },
     [](const vs_value&, const vs_value& in, table_resolver&) {
         return in.type == 10 && in.small() == 4321;
     }},
    {"delegate", [](vs_value& v, table_resolver&) { v.assign_delegate(delegate()); },
     [](const vs_value&, const vs_value& in, table_resolver&) {
         // Only an empty delegate is stored here, and it must come back with its type and with
         // both pointers null.
         return in.type == 11 && in.as_delegate().object == nullptr && in.as_delegate().function == nullptr;
     }},
    {"packed", [](vs_value& v, table_resolver&) { v.set_packed(0xBEEF, 0x12, 0x0102, 0xFE, 2.75f); },
     [](const vs_value&, const vs_value& in, table_resolver&) {
         // Every field has a different value, so two fields swapped between save and load cannot
         // go unnoticed. The fraction 2.75 is exact in binary, which makes the plain comparison
         // valid.
         return in.type == 12 && in.packed_v16() == 0xBEEF && in.packed_v8() == 0x12 &&
                in.packed_v16_ext() == 0x0102 && in.packed_v8_ext() == 0xFE && in.packed_fp32() == 2.75f;
     }},
    {"named id", [](vs_value& v, table_resolver&) { v.set_named_id(77, 3, str_shared("loc_head")); },
     [](const vs_value&, const vs_value& in, table_resolver&) {
         return in.type == 13 && in.named_id() == 77 && in.named_flag() == 3 &&
                std::string(in.name()->c_str()) == "loc_head";
     }},
};

// The parameter chooses the archive form: true writes keys, false does not.
class vs_value_archive : public ::testing::TestWithParam<bool> {};

TEST_P(vs_value_archive, everyTypeRoundTripsAndReplacesWhatTheValueHeld) {
    table_resolver r;
    installed_resolver use(&r);
    for (const value_case& c : value_cases) {
        vs_value out;
        c.fill(out, r);
        written wr(GetParam());
        out.save(*wr.w);
        ASSERT_FALSE(wr.w->failed()) << c.what;
        ref_ptr<archive_stream> rd = wr.reader();
        vs_value in;
        // Every row but the empty one loads over a held string, which the load has to replace.
        if (out.type != vs_value::type_none) in.set_string(str_shared("was here"));
        ASSERT_TRUE(in.load(*rd)) << c.what;
        EXPECT_EQ(in.type, out.type) << c.what;
        EXPECT_TRUE(c.same(out, in, r)) << c.what;
        // Nothing may be left over: a load that took fewer bytes than save wrote would put
        // whatever follows in an archive out of step.
        EXPECT_EQ(rd->bytes_left(0), 0u) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(keyed_and_plain, vs_value_archive, ::testing::Bool());

TEST(vs_value_archive_links, noneAndVanishedIdsReadAsEmptyLinksOfTheirType) {
    table_resolver r;
    installed_resolver use(&r);
    for (uint8_t type : {uint8_t(8), uint8_t(9)}) {
        // Neither id is in the tables: 0xFFFF means none and 200 stands for an object that has
        // vanished. Both must load successfully, keep the type and give a link that is present but
        // empty.
        for (uint16_t id : {uint16_t(0xFFFF), uint16_t(200)}) {
            written wr(true);
            uint8_t t = type;
            io(*wr.w, "_value_type", t);
            io(*wr.w, "value", id);
            ref_ptr<archive_stream> rd = wr.reader();
            vs_value in;
            in.set_s32(5);
            ASSERT_TRUE(in.load(*rd));
            EXPECT_EQ(in.type, type);
            ASSERT_NE(in.entity(), nullptr);
            EXPECT_EQ(in.entity()->get<target>(), nullptr) << id;
        }
    }
    // A link whose target died is stored as none.
    vs_value v;
    {
        // This is the only strong reference, so the target dies at the end of the block while v
        // still holds its weak link.
        ref_ptr<target> gone(new target);
        v.assign_link(table_resolver::of(gone.get()), 8);
    }
    written wr(true);
    v.save(*wr.w);
    ref_ptr<archive_stream> rd = wr.reader();
    uint8_t t = 0;
    // Starting from 0 means that 0xFFFF below can only have come from the record.
    uint16_t id = 0;
    io(*rd, "_value_type", t);
    io(*rd, "value", id);
    EXPECT_EQ(id, 0xFFFF);
}

TEST(vs_value_archive_links, packedFieldsAreStoredInTheirKeyOrder) {
    vs_value v;
    v.set_packed(1, 2, 3, 4, 5.0f);
    written wr(true);
    v.save(*wr.w);
    ref_ptr<archive_stream> rd = wr.reader();
    uint8_t t = 0, v8 = 0, v8_ext = 0;
    uint16_t v16 = 0, v16_ext = 0;
    float f = 0.0f;
    // The keyed reader checks every key: another order fails.
    io(*rd, "_value_type", t);
    io(*rd, "v16", v16);
    io(*rd, "v8", v8);
    io(*rd, "v16_ext", v16_ext);
    io(*rd, "v8_ext", v8_ext);
    io(*rd, "vfp32", f);
    ASSERT_FALSE(rd->failed());
    EXPECT_EQ(t, 12);
    EXPECT_EQ(v16, 1);
    EXPECT_EQ(v8, 2);
    EXPECT_EQ(v16_ext, 3);
    EXPECT_EQ(v8_ext, 4);
    EXPECT_EQ(f, 5.0f);
}

TEST(vs_value_archive_links, aTypeByteNoWriterProducesFailsTheReadAndEmptiesTheValue) {
    // 7 is a gap between the type numbers, 14 lies just past the highest type stored above, and
    // 255 is the largest byte.
    for (uint8_t bad : {uint8_t(7), uint8_t(14), uint8_t(255)}) {
        written wr(false);
        io(*wr.w, "_value_type", bad);
        // Four bytes follow the type, so the failure comes from the type and not from running out
        // of data.
        uint32_t junk = 0x01020304;
        io(*wr.w, "value", junk);
        ref_ptr<archive_stream> rd = wr.reader();
        // The failure is expected, so its reporting is muted; failed() still has to answer true.
        rd->mute_failures();
        vs_value in;
        in.set_string(str_shared("held"));
        EXPECT_FALSE(in.load(*rd)) << int(bad);
        EXPECT_TRUE(rd->failed());
        EXPECT_EQ(in.type, vs_value::type_none);
    }
}

TEST(param_values, growsExactlyPastItsInlineRoomAndRefusesTooManyValues) {
    param_values list;
    EXPECT_TRUE(list.resize(8));
    EXPECT_TRUE(list.is_inline());
    EXPECT_EQ(list.capacity(), 8u);
    // Eight values fit inline. The ninth moves the list out to a capacity of exactly 9, with no
    // spare room.
    EXPECT_TRUE(list.resize(9));
    EXPECT_FALSE(list.is_inline());
    EXPECT_EQ(list.capacity(), 9u);
    list[8].set_u32(17);
    // A refused resize must leave the list as it was, including the value in slot 8. Shrinking to
    // 2 afterwards keeps the capacity of 9.
    EXPECT_FALSE(list.resize(65536));
    EXPECT_EQ(list.size(), 9u);
    EXPECT_EQ(list[8].as_u32(), 17u);
    EXPECT_TRUE(list.resize(2));
    EXPECT_EQ(list.capacity(), 9u);
}

TEST(param_values, aListRoundTripsUnderItsCountKeyAndACountPastTheRecordIsRefused) {
    for (bool keyed : {true, false}) {
        param_values out;
        ASSERT_TRUE(out.resize(3));
        out[0].set_fp32(1.5f);
        out[1].set_string(str_shared("run"));
        out[2].set_packed(9, 8, 7, 6, 0.5f);
        written wr(keyed);
        param_values::save(*wr.w, out, "_param_values");
        ref_ptr<archive_stream> rd = wr.reader();
        param_values in;
        // The list starts longer than the stored one, so the load has to shrink it from 5 to 3.
        ASSERT_TRUE(in.resize(5));
        ASSERT_TRUE(param_values::load(*rd, in, "_param_values"));
        ASSERT_EQ(in.size(), 3u);
        EXPECT_EQ(in[0].as_fp32(), 1.5f);
        EXPECT_STREQ(in[1].string()->c_str(), "run");
        EXPECT_EQ(in[2].packed_v16(), 9);
    }
    written wr(false);
    // The record holds this count and no values behind it. The load must refuse it without
    // resizing, so the list keeps its one value.
    uint32_t huge = 70000;
    io(*wr.w, "_param_values", huge);
    ref_ptr<archive_stream> rd = wr.reader();
    rd->mute_failures();
    param_values in;
    ASSERT_TRUE(in.resize(1));
    EXPECT_FALSE(param_values::load(*rd, in, "_param_values"));
    EXPECT_EQ(in.size(), 1u);
}

} // namespace
