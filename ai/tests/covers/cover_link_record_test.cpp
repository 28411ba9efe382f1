// The cover link record of the level's cover data, read in every archive form.
#include "ai/covers/cover_link_record.h"
#include "core/archive/archive_stream.h"
#include "testing/archive_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps each announced motion with its option as one string, such as "jump_over/5", so that names,
// options and their order are compared together.
struct announced : motion_announcer {
    std::vector<std::string> names;
    void announce(const str_shared& motion, uint8_t option) override {
        names.push_back(std::string(motion.c_str()) + "/" + std::to_string(option));
    }
};

struct link_case {
    uint16_t from, to;
    const char *action, *action_add;
    uint32_t lnk_type;
};

// Writes the fields in the order the reader takes them. The last value is not part of the record:
// it is a marker that reads back correctly only if the record's read stopped exactly at its end.
std::vector<uint8_t> record(uint8_t flags, const link_case& c) {
    return test_support::archive_bytes(flags, [&](archive_stream& w) {
        w.write_cover_link(0, "from", c.from);
        w.write_cover_link(0, "to", c.to);
        w.write_tagged_string(0, "move_action", archive_string_kind::animation_str, str_shared(c.action));
        w.write_tagged_string(0, "move_action_add", archive_string_kind::animation_str,
                              str_shared(c.action_add));
        w.write_u32(0, "cost", 70000);
        w.write_u16(0, "trans_frame", 12);
        w.write_u8(0, "trans_speed", 3);
        w.write_u32(0, "lnk_type", c.lnk_type);
        w.write_u32(0, "type", 9);
        w.write_u8(0, "anim_state", 1);
        w.write_u8(0, "mental_state", 2);
        w.write_u32(0, "after", 0xABCD);
    });
}

TEST(cover_link_record, readsEveryFieldInOrderWhateverTheForm) {
    // The first case has only a move action and a type wider than a byte: 258 is 0x102, so 2 is
    // kept. The second has only the added action and starts at 0xFFFF, which means no cover.
    const link_case cases[] = {
        {4, 9, "jump_over", "", 258},
        {0xFFFF, 2, "", "lean_left", 1},
    };
    // The four combinations of keyed or not and long links or not. The record must read the same
    // from each.
    const uint8_t forms[] = {0, archive_stream::flag_keyed, archive_stream::flag_long_links,
                             uint8_t(archive_stream::flag_keyed | archive_stream::flag_long_links)};
    for (const uint8_t flags : forms)
        for (const link_case& c : cases) {
            const std::vector<uint8_t> bytes = record(flags, c);
            ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
            ASSERT_TRUE(ar);
            cover_link_record r;
            announced motions;
            ASSERT_TRUE(r.read(*ar, 5, &motions)) << int(flags);
            EXPECT_EQ(r.from.valid, c.from != 0xFFFF) << "from " << c.from;
            EXPECT_EQ(r.from.id, c.from);
            EXPECT_TRUE(r.to.valid);
            EXPECT_EQ(r.to.id, c.to);
            EXPECT_TRUE(r.from.link.empty()) << "resolved by the cover manager later";
            // An empty name may give a null pointer here, and a null does not compare equal to an
            // empty string.
            EXPECT_STREQ(r.move_action.c_str() ? r.move_action.c_str() : "", c.action);
            std::vector<std::string> want;
            // The main action is announced before the added one, each with the option 5 passed to
            // the read.
            for (const char* a : {c.action, c.action_add})
                if (*a) want.push_back(std::string(a) + "/5");
            EXPECT_EQ(motions.names, want) << "only non-empty names are announced";
            EXPECT_EQ(r.cost, 70000u);
            EXPECT_EQ(r.trans_frame, 12u);
            EXPECT_EQ(r.trans_speed, 3u);
            EXPECT_EQ(r.lnk_type, uint8_t(c.lnk_type & 0xFF)) << "258 keeps its low byte, 2";
            uint32_t after = 0;
            EXPECT_TRUE(ar->read_u32(0, "after", after));
            EXPECT_EQ(after, 0xABCDu) << "the record was read to its end";
        }
}

TEST(cover_link_record, aShortRecordFails) {
    std::vector<uint8_t> bytes = record(0, {1, 2, "a", "", 0});
    // Ten bytes take the marker's four and reach into the record's own tail. The covers come
    // first, so they are filled in before the read fails.
    bytes.resize(bytes.size() - 10);
    ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
    ASSERT_TRUE(ar);
    cover_link_record r;
    EXPECT_FALSE(r.read(*ar, 0, nullptr));
    EXPECT_EQ(r.from.id, 1u) << "what was read stays";
}

} // namespace
