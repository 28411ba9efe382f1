// The level's cover links as the content compiler's text form writes them: every record of the
// "ulinks" array reads back through the cover data's own reader, in keyed and plain files.
#include "ai/covers/cover_link_record.h"
#include "core/archive/archive_stream.h"
#include "testing/archive_bytes.h"
#include "tools/contentc/typed_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The values are chosen for what a reader could lose: 70000 does not fit in 16 bits, 258 is 0x102
// and comes back as its low byte 2, and none has to read as an invalid link. The two records fill
// opposite motion fields and leave the other one empty.
const char ulinks_source[] = R"(data "scripts\\covers_test.bin" {
    ulinks : array "link_%04d" {
        {
            from : cover_link, ucover_link = 4
            to : cover_link, ucover_link = 9
            move_action : animation_str = "jump_over"
            move_action_add : animation_str = ""
            cost : u32 = 70000
            trans_frame : u16 = 12
            trans_speed : u8 = 3
            lnk_type : u32 = 258
            type : u32 = 9
            anim_state : u8 = 1
            mental_state : u8 = 2
        }
        {
            from : cover_link, ucover_link = none
            to : cover_link, ucover_link = 2
            move_action : animation_str = ""
            move_action_add : animation_str = "lean_left"
            cost : u32 = 5
            trans_frame : u16 = 0
            trans_speed : u8 = 0
            lnk_type : u32 = 1
            type : u32 = 0
            anim_state : u8 = 0
            mental_state : u8 = 0
        }
    }
}
)";

// Keeps copies of the announced motions in the order they come; the byte passed along is ignored.
struct heard : motion_announcer {
    std::vector<std::string> names;
    void announce(const str_shared& motion, uint8_t) override { names.emplace_back(motion.c_str()); }
};

TEST(cover_links_text, everyRecordOfTheArrayReadsBackThroughTheCoverReader) {
    for (const bool keyed : {false, true}) {
        // Declared inside the loop, so the plain and the keyed pass each compile their own file
        // and share no bytes.
        std::vector<content::typed_data_file> files;
        content::error err;
        ASSERT_TRUE(content::compile_typed_data(ulinks_source, "covers.txt", keyed, files, err))
            << err.text();
        ASSERT_EQ(files.size(), 1u);
        ref_ptr<archive_stream> ar = test_support::archive_reader(files[0].bytes);
        ASSERT_TRUE(ar);
        // The name and the item pattern are the ones the source text declares.
        ref_ptr<archive_array> links = ar->open_array(0, "ulinks", "link_%04d");
        ASSERT_TRUE(links) << keyed;
        ASSERT_EQ(links->count(), 2u);
        cover_link_record first, second;
        heard motions;
        // Each next call moves on to the following item, so the records have to be read in file
        // order.
        ASSERT_TRUE(first.read(*links->next(false), 0, &motions)) << keyed;
        ASSERT_TRUE(second.read(*links->next(false), 0, &motions)) << keyed;
        EXPECT_TRUE(first.from.valid);
        EXPECT_EQ(first.from.id, 4u);
        EXPECT_EQ(first.to.id, 9u);
        EXPECT_EQ(first.cost, 70000u);
        EXPECT_EQ(first.trans_frame, 12u);
        EXPECT_EQ(first.trans_speed, 3u);
        EXPECT_EQ(first.lnk_type, 2u) << "the low byte of 258";
        EXPECT_FALSE(second.from.valid) << "none is no cover";
        EXPECT_TRUE(second.to.valid);
        EXPECT_EQ(second.to.id, 2u);
        EXPECT_EQ(second.lnk_type, 1u);
        // Four motion fields were read but two are empty, and an empty one is not announced.
        EXPECT_EQ(motions.names, (std::vector<std::string>{"jump_over", "lean_left"}));
        EXPECT_FALSE(ar->failed());
        EXPECT_EQ(ar->key_mismatches(), 0u) << keyed;
    }
}

} // namespace
