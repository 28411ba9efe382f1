/*
 * Checks what the game triggers show and store without running a game: the names and order of
 * their pins, some defaults, what a saved record holds and what a clone takes over. Pin names are
 * gathered through the blocks' own enumerate calls, and clones come from block_factory_of. The
 * blocks stand alone, with no trigger sources set up here and no graph to own them.
 */
#include "vs/blocks/triggers/game_triggers.h"
#include "core/archive/archive_io.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> names_of(vs_block& b, bool outputs) {
    std::vector<std::string> out;
    // Captures nothing; the vector reaches it as the user pointer u, and push_back copies the name
    // into a string of its own.
    auto take = [](void* u, void*, const char* n) {
        static_cast<std::vector<std::string>*>(u)->push_back(n);
    };
    if (outputs)
        b.enumerate_outputs(take, &out);
    else
        b.enumerate_inputs(take, &out);
    return out;
}

TEST(game_triggers, listTheirPinsInTheStoredOrder) {
    using list = std::vector<std::string>;
    trigger_game_mode mode;
    trigger_level_mental mental;
    trigger_weapon_state weapon;
    trigger_cover_invalid cover;
    precond_checker precond;
    EXPECT_EQ(names_of(mode, true), (list{"Single", "Deathmatch", "Team deathmatch", "Cooperative", "Siege",
                                          "Capture points", "Survival", "Event"}));
    EXPECT_EQ(names_of(mental, true), (list{"Event"})) << "its own pin is listed under no name";
    EXPECT_EQ(names_of(mental, false), (list{"activate", "deactivate", "check"}));
    EXPECT_EQ(names_of(weapon, true), (list{"target", "Begin", "End"}));
    EXPECT_EQ(names_of(weapon, false), (list{"activate", "deactivate"}));
    EXPECT_EQ(names_of(cover, true), (list{"Event", "target"}));
    EXPECT_EQ(names_of(precond, false), (list{"process"}));
    EXPECT_EQ(names_of(precond, true), (list{"target", "matched", "not_matched"}));
    // 255 stands for no border, so a new trigger fires on no change until one is set.
    EXPECT_EQ(mental.mental_border, 255);
    EXPECT_EQ(cover.weight_delta, 1000.0f);
}

TEST(game_triggers, clonesOfTheMissingSaveTriggersStartWithTheClassFlagClear) {
    block_factory_of<trigger_load_no_available> load;
    block_factory_of<trigger_continue_no_available> cont;
    trigger_load_no_available a;
    trigger_continue_no_available b;
    for (trigger_abstract* t : std::initializer_list<trigger_abstract*>{&a, &b}) {
        // Raised on the sources so that a clear flag on the clones cannot come from plain copying.
        t->set_class_flag(true);
        t->deactivate();
    }
    // clone() hands over a plain pointer, and unique_ptr takes the ownership.
    std::unique_ptr<vs_block> ca(load.clone(&a)), cb(cont.clone(&b));
    for (vs_block* c : {ca.get(), cb.get()}) {
        const trigger_abstract& t = *static_cast<trigger_abstract*>(c);
        EXPECT_FALSE(t.class_flag());
        // a speaks for both sources, as both went through the same calls.
        EXPECT_EQ(t.state(), a.state()) << "the rest of the base comes along";
    }
}

TEST(game_triggers, thePreconditionCheckerStoresNoActiveSwitchAndItsCloneNoOwner) {
    precond_checker p;
    p.precond = 0x11;
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    p.save_props(*w);
    w->finish();
    precond_checker back;
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    back.load_props(*r, 20);
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(r->bytes_left(0), 0u) << "position and precond only";
    EXPECT_EQ(back.precond, 0x11u);
    vs_test::fan_block sink;
    p.matched.push(&sink.in[0]);
    block_factory_of<precond_checker> f;
    std::unique_ptr<vs_block> c(f.clone(&p));
    auto& copy = *static_cast<precond_checker*>(c.get());
    EXPECT_EQ(copy.precond, 0x11u);
    EXPECT_EQ(copy.owner(), nullptr);
    // The link to sink is copied along with the pin.
    ASSERT_EQ(copy.matched.size(), 1u);
    // The input has to lead to the clone itself; a target copied from p would make the clone's
    // input run p instead.
    EXPECT_EQ(copy.process_input.target(), &copy);
}

} // namespace
