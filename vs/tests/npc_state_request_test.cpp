/*
 * Maps names to byte codes for three tables, body, mental state and movement, and passes whole
 * requests through an archive and back. The code lookups take a shared string and answer 255 when
 * the table does not hold it. The archive tests write a record into memory, finish the writer, and
 * only then open a reader on the bytes. Reading goes field by field in the order of writing, so a
 * record that stops early still leaves its first fields in the request.
 */
#include <gtest/gtest.h>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "vs/blocks/npc_state_request.h"

namespace {

// One name with the code wanted from each lookup. No name belongs to two tables, so at least two
// of the three columns are 255 in every row.
struct code_case {
    const char* name;
    uint8_t body, mental, movement;
};

TEST(npc_state_request, namesGiveTheirCodesAndAnythingElseNoChange) {
    const code_case cases[] = {
        {"stand", 0, 255, 255},  {"crouch", 1, 255, 255},     {"free", 255, 0, 255},
        {"alert", 255, 1, 255},  {"danger", 255, 2, 255},     {"walk_slowly", 255, 255, 1},
        {"walk", 255, 255, 2},   {"run_slowly", 255, 255, 3}, {"run", 255, 255, 4},
        {"sprint", 255, 255, 5}, {"", 255, 255, 255},         {"Walk", 255, 255, 255},
        {"idle", 255, 255, 255},
    };
    for (const code_case& c : cases) {
        const str_shared n(c.name);
        EXPECT_EQ(npc_state_request::body_state_code(n), c.body) << c.name;
        EXPECT_EQ(npc_state_request::mental_state_code(n), c.mental) << c.name;
        EXPECT_EQ(npc_state_request::movement_type_code(n), c.movement) << c.name;
    }
    EXPECT_EQ(npc_state_request::movement_type_code(str_shared()), 255);
    // Matching is by handle: the same text under another tag is not the table's name.
    EXPECT_EQ(npc_state_request::mental_state_code(str_shared("alert", 3)), 255);
}

class npc_state_request_archive : public ::testing::TestWithParam<bool> {};

TEST_P(npc_state_request_archive, recordRoundTripsItsFieldsAndTheTargetId) {
    npc_state_request out;
    out.body_state = str_shared("crouch");
    out.anim_state = str_shared("danger");
    out.movement_type = str_shared("run");
    out.weapon_state = str_shared("aim");
    out.action = str_shared("wave");
    // The top bit and two low bits are set, so a flags field that lost its high half or was
    // narrowed would show.
    out.flags = 0x80000005u;
    out.anim_state_approach_speed = 0.75f;
    out.approaching_accel = 2.5f;
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(storage.get(), archive_stream::flag_unsized |
                                                 (GetParam() ? uint32_t(archive_stream::flag_keyed) : 0u));
    out.save(*w);
    w->finish();
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    npc_state_request in;
    ASSERT_TRUE(in.load(*r));
    EXPECT_EQ(in.body_state_code(), 1);
    EXPECT_EQ(in.mental_state_code(), 2);
    EXPECT_EQ(in.movement_type_code(), 4);
    EXPECT_STREQ(in.weapon_state.c_str(), "aim");
    EXPECT_STREQ(in.action.c_str(), "wave");
    EXPECT_EQ(in.flags, 0x80000005u);
    EXPECT_EQ(in.anim_state_approach_speed, 0.75f);
    EXPECT_EQ(in.approaching_accel, 2.5f);
    EXPECT_EQ(in.target.id, link_no_id);
    // Nothing left over means that the load consumed exactly what the save produced.
    EXPECT_EQ(r->bytes_left(0), 0u);
}

INSTANTIATE_TEST_SUITE_P(keyed_and_plain, npc_state_request_archive, ::testing::Bool());

TEST(npc_state_request, aStoredTargetIdIsKeptForItsFirstResolveAndACutRecordFails) {
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(storage.get(), archive_stream::flag_unsized | archive_stream::flag_keyed);
    str_shared s("stand");
    for (const char* k : {"body_state", "anim_state", "movement_type", "weapon_state", "action"})
        io(*w, k, s);
    uint16_t id = 300;
    io(*w, "target", io_entity_link(id));
    w->finish();
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    // The load is meant to fail here, so the reader is told beforehand to keep quiet about it.
    r->mute_failures();
    npc_state_request in;
    EXPECT_FALSE(in.load(*r)); // flags and the two speeds are missing
    // The id came before the cut, so it survives the failed load.
    EXPECT_EQ(in.target.id, 300);
    EXPECT_EQ(in.body_state_code(), 0);
}

} // namespace
