/*
 * Creates cover choice blocks by name through the block registry and checks their evaluators:
 * inputs and names, starting values, loading, cloning, and what begin_search stores. The make and
 * clone helpers go through the registry's factories, so the path tested is the one from a name's
 * checksum to a block. begin_search asks the globally installed cover hook for a group's index,
 * which is why a fake hook is put in place for that test and taken out again after it. The last
 * part follows a reference count through searches, a clone and destruction.
 */
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/refs/ref_counted.h"
#include "vs/blocks/cover_choice_blocks.h"
#include "vs/registry/block_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Returns null when the name has no factory. The cast is unchecked, so only names of cover choice
// classes may be passed.
std::unique_ptr<cover_choice_block> make(const char* internal_name) {
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(crc32_text(internal_name)));
    return std::unique_ptr<cover_choice_block>(f ? static_cast<cover_choice_block*>(f->create()) : nullptr);
}

// The factory is found by the id the block carries and used without a null check, so b has to come
// from a registered factory, as blocks from make do.
std::unique_ptr<cover_choice_block> clone(cover_choice_block& b) {
    block_factory* f = block_registry::instance().find(b.class_id());
    return std::unique_ptr<cover_choice_block>(static_cast<cover_choice_block*>(f->clone(&b)));
}

// The cover table's group names, as the AI answers them.
struct fake_covers final : cover_choice_hook {
    std::vector<str_shared> groups;
    // Members are initialised before the constructor's body runs, so this takes the hook that was
    // there before fake_covers replaces it; the destructor puts that one back.
    cover_choice_hook* previous = vs_get_cover_choice_hook();
    fake_covers() { vs_set_cover_choice_hook(this); }
    ~fake_covers() { vs_set_cover_choice_hook(previous); }
    // The answer is the position in groups, and 255 means no such group, so a test may list at
    // most 255 names.
    uint8_t group_index(const str_shared& name) override {
        for (size_t i = 0; i < groups.size(); ++i)
            if (groups[i] == name) return uint8_t(i);
        return 255;
    }
    float score(const cover_evaluator&, uint16_t cover_id) override { return float(cover_id); }
};

struct counted final : ref_object {};

const char* const all_classes[] = {
    "logic/ai/cover/nearest",     "logic/ai/cover/dirrandom",     "logic/ai/cover/near enemy",
    "logic/ai/cover/near player", "logic/ai/cover/hide",          "logic/ai/cover/escape",
    "logic/ai/cover/random",      "logic/ai/cover/mp/near",       "logic/ai/cover/mp/far",
    "logic/ai/cover/mp/dm",       "logic/ai/cover/mp/equidistant"};

TEST(cover_choice, everyChooserHasTheOneInputInAndNoOutputAndNamesItsKind) {
    // Runs parallel to all_classes, entry by entry: "logic/ai/cover/near enemy" at index 2 has to
    // answer "nearenemy". A new class needs an entry at the same place in both arrays.
    const char* const names[] = {"nearest", "dirrandom", "nearenemy", "nearplayer", "hide",          "escape",
                                 "random",  "mp_near",   "mp_far",    "mp_dm",      "mp_equidistant"};
    for (size_t i = 0; i < std::size(all_classes); ++i) {
        std::unique_ptr<cover_choice_block> b = make(all_classes[i]);
        ASSERT_NE(b, nullptr) << all_classes[i];
        std::vector<std::string> in, out;
        auto add = [](void* u, void*, const char* n) {
            static_cast<std::vector<std::string>*>(u)->push_back(n);
        };
        b->enumerate_inputs(add, &in);
        b->enumerate_outputs(add, &out);
        EXPECT_EQ(in, std::vector<std::string>{"in"}) << all_classes[i];
        EXPECT_TRUE(out.empty()) << all_classes[i];
        EXPECT_STREQ(b->evaluator().name(), names[i]);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.get()) % 16, 0u) << "its positions are 16-byte values";
    }
}

TEST(cover_choice, newEvaluatorsStartAtTheirDefaults) {
    constexpr float neg_inf = -std::numeric_limits<float>::infinity();
    std::unique_ptr<cover_choice_block> nearest = make("logic/ai/cover/nearest");
    EXPECT_EQ(nearest->evaluator().nearest.max_distance, 0.0f);
    EXPECT_EQ(nearest->evaluator().search.low, neg_inf);
    std::unique_ptr<cover_choice_block> hide = make("logic/ai/cover/hide");
    EXPECT_EQ(hide->evaluator().search.low, neg_inf);
    EXPECT_EQ(hide->evaluator().search.high, neg_inf);
    std::unique_ptr<cover_choice_block> far = make("logic/ai/cover/mp/far");
    const mp_cover_params& mp = far->evaluator().mp;
    EXPECT_EQ(mp.friends.count, 0u);
    EXPECT_EQ(mp.enemies.count, 0u);
    EXPECT_EQ(mp.min_friend_dist, 0.0f);
    EXPECT_EQ(mp.min_enemy_dist, 10.0f);
    EXPECT_EQ(mp.group_filter, 255);
}

TEST(cover_choice, theMultiplayerKeysLoadByKindAndAClonesListsAreItsOwn) {
    std::unique_ptr<cover_choice_block> far = make("logic/ai/cover/mp/far");
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w(archive_writer_create(storage.get(), archive_stream::flag_keyed));
    vs_block::save_default_pos(*w);
    io(*w, "friend_bonus", 4.0f);
    io(*w, "min_friend_dist", 1.0f);
    io(*w, "max_friend_dist", 6.0f);
    io(*w, "enemy_bonus", 3.0f);
    io(*w, "min_enemy_dist", 2.0f);
    io(*w, "max_enemy_dist", 30.0f);
    io(*w, "cover_group", str_shared("east"));
    io(*w, "result_deviation", 0.5f);
    w->finish();
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    // The mismatch counter keeps running between reads, so the check is that loading adds nothing
    // to it, not that it is zero.
    const uint32_t mismatches = archive_key_mismatches();
    far->load_props(*r, 20);
    EXPECT_EQ(archive_key_mismatches(), mismatches);
    EXPECT_EQ(far->evaluator().mp.max_enemy_dist, 30.0f);
    EXPECT_STREQ(far->evaluator().mp.cover_group.c_str(), "east");
    // Five entries with x from 0 to 4 go in before cloning, so the clone's at[4].x of 4 shows that
    // the contents came along with the count.
    for (int i = 0; i < 5; ++i)
        far->evaluator().mp.enemies.push(vec4f{float(i), 0, 0, 1});
    std::unique_ptr<cover_choice_block> c = clone(*far);
    ASSERT_EQ(c->evaluator().mp.enemies.count, 5u);
    EXPECT_EQ(c->evaluator().mp.enemies.at[4].x, 4.0f);
    EXPECT_EQ(c->evaluator().mp.cover_group, far->evaluator().mp.cover_group) << "the name is shared";
    EXPECT_EQ(c->evaluator().mp.result_deviation, 0.5f);
    // A list never takes more than its 32 entries.
    cover_position_list many;
    for (int i = 0; i < 40; ++i)
        many.push(vec4f{});
    EXPECT_EQ(many.count, 32u);
}

TEST(cover_choice, theBeginSearchFindsTheGroupAndTheNearKindHoldsTheReference) {
    fake_covers covers;
    covers.groups = {str_shared("north"), str_shared("west"), str_shared("east")};
    struct group_case {
        const char* group;
        uint8_t filter;
    };
    cover_position_list friends, enemies;
    friends.push(vec4f{1, 2, 3, 1});
    for (int i = 0; i < 3; ++i)
        enemies.push(vec4f{float(i), 0, 0, 1});
    // "east" is third in groups and gives 2; "south" is not listed and a block without a group has
    // nothing to look up, so both give 255.
    for (const group_case& g : {group_case{"east", 2}, group_case{"south", 255}, group_case{nullptr, 255}}) {
        std::unique_ptr<cover_choice_block> far = make("logic/ai/cover/mp/far");
        if (g.group) far->evaluator().mp.cover_group = str_shared(g.group);
        far->evaluator().begin_search(0, nullptr, vec4f{}, friends, enemies);
        const mp_cover_params& mp = far->evaluator().mp;
        EXPECT_EQ(mp.group_filter, g.filter) << (g.group ? g.group : "none");
        EXPECT_EQ(mp.best_low, -3.4028235e38f);
        EXPECT_EQ(mp.best_high, 3.4028235e38f);
        EXPECT_EQ(mp.friends.count, 1u);
        EXPECT_EQ(mp.enemies.count, 3u);
    }
    counted* a = new counted;
    // The test keeps a reference of its own, so the object stays alive and its count readable
    // until the release at the end; the counts below are one plus the blocks' references.
    a->add_ref();
    {
        std::unique_ptr<cover_choice_block> eq = make("logic/ai/cover/mp/equidistant");
        eq->evaluator().begin_search(7, a, vec4f{}, friends, enemies);
        EXPECT_EQ(a->ref_count(), 1) << "the equidistant kind keeps no reference";
        std::unique_ptr<cover_choice_block> near = make("logic/ai/cover/mp/near");
        near->evaluator().begin_search(7, a, vec4f{5, 6, 7, 1}, friends, enemies);
        EXPECT_EQ(a->ref_count(), 2);
        near->evaluator().begin_search(7, a, vec4f{5, 6, 7, 1}, friends, enemies);
        EXPECT_EQ(a->ref_count(), 2) << "the same reference again takes no second one";
        EXPECT_EQ(near->evaluator().mp_near.value, 7u);
        EXPECT_EQ(near->evaluator().mp_near.position.y, 6.0f);
        std::unique_ptr<cover_choice_block> c = clone(*near);
        EXPECT_EQ(a->ref_count(), 3) << "a clone holds its own";
        c.reset();
        // The count is 2 again after the clone is gone; a null reference counts as another one, so
        // near lets the object go and 1 is left.
        near->evaluator().begin_search(7, nullptr, vec4f{}, friends, enemies);
        EXPECT_EQ(a->ref_count(), 1) << "the next search with another reference lets it go";
        // near takes the reference once more so that its destruction at the end of the scope has
        // one to give back.
        near->evaluator().begin_search(7, a, vec4f{}, friends, enemies);
        EXPECT_EQ(a->ref_count(), 2);
    }
    EXPECT_EQ(a->ref_count(), 1) << "destruction lets it go";
    a->release();
}

} // namespace
