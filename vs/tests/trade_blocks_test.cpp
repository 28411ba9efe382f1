// The trade trigger: switched on it opens its shop window and hands it the listener, switched
// off it closes it; the window's reports become the block's outputs only while it is on.
#include "core/archive/archive_stream.h"
#include "core/delegate/delegate.h"
#include "core/storage/storage_data.h"
#include "vs/blocks/menu_blocks.h"
#include "vs/blocks/trade_blocks.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Replaces the global UI operations while it lives and puts the earlier ones back afterwards.
// Opening and closing are logged with the shop type, so a test sees both the order and the type.
struct shop_ui final : vs_ui_ops {
    vs_ui_ops* previous = vs_get_ui_ops();
    std::vector<std::string> calls;
    trade_listener* listener = nullptr;
    shop_ui() { vs_set_ui_ops(this); }
    ~shop_ui() { vs_set_ui_ops(previous); }
    bool show_menu(const str_shared&, vs_menu_listener*) override { return true; }
    void hide_menu(const str_shared&, vs_menu_listener*) override {}
    void allow_respawn(uint8_t, const char*) override {}
    void set_respawn_timer(const respawn_timer&) override {}
    void open_trade_dialog(uint8_t which, trade_listener* l) override {
        calls.push_back("open " + std::to_string(which));
        // Borrowed pointer to whoever opened the window. Closing does not clear it, so it must not
        // be followed once that trigger is gone.
        listener = l;
    }
    void close_trade_dialog(uint8_t which) override { calls.push_back("close " + std::to_string(which)); }
};

// Target for a delegate: a hit appends its name to a log shared with the others, so the log gives
// the order in which outputs fired. The delegate is built on this object's address, so the object
// must stay where it is.
struct fired {
    std::vector<std::string>* log;
    const char* name;
    void hit() { log->push_back(name); }
};

TEST(trade_blocks, resultCodesFireTheirOutputsOnlyWhileOn) {
    trade_trigger t;
    std::vector<std::string> log;
    static const char* const names[7] = {"nomoney",  "success", "toomany", "finish",
                                         "the same", "no buy",  "no sell"};
    std::vector<fired> hits;
    std::vector<delegate> ds;
    // Both vectors are reserved up front because delegates point at elements of hits and pins
    // point at elements of ds; growing either one later would move the elements and leave those
    // pointers dangling.
    hits.reserve(7);
    ds.reserve(7);
    for (int i = 0; i < 7; ++i) {
        hits.push_back(fired{&log, names[i]});
        ds.emplace_back(&hits.back(), member_function<&fired::hit>());
        t.results[i].push(&ds.back());
    }
    // Codes are not indexes into results. Code 0 fires "toomany" at index 2, 1 fires "success", 2
    // "the same", 3 "nomoney", 4 "no buy" and 5 "no sell"; 6 and 99 fire nothing, and no code here
    // fires "finish".
    for (uint32_t code : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 99u})
        t.report_result(code);
    EXPECT_EQ(log,
              (std::vector<std::string>{"toomany", "success", "the same", "nomoney", "no buy", "no sell"}));
    log.clear();
    t.deactivate();
    // The test makes the deferred call itself, as no call list runs here; the off state is checked
    // after both steps.
    t.defer_unlink();
    ASSERT_FALSE(t.is_on());
    t.report_result(1);
    EXPECT_TRUE(log.empty()) << "an off trigger reports nothing";
    // The trigger is declared first and so destroyed last. Its pins must let go of the delegates
    // before ds and hits disappear.
    for (pin_output& p : t.results)
        p.reset();
}

TEST(trade_blocks, theCustomisationsReportsFireTheirOutputsInTurn) {
    trade_trigger t;
    std::vector<std::string> log;
    pin_output* pins[4] = {&t.customize_start_out, &t.customize_finish_out, &t.customize_browse_out,
                           &t.customize_cat_browse_out};
    static const char* const names[4] = {"start", "finish", "browse", "cat browse"};
    std::vector<fired> hits;
    std::vector<delegate> ds;
    hits.reserve(4);
    ds.reserve(4);
    for (int i = 0; i < 4; ++i) {
        hits.push_back(fired{&log, names[i]});
        ds.emplace_back(&hits.back(), member_function<&fired::hit>());
        pins[i]->push(&ds.back());
    }
    // The codes come out of order on purpose to tell them from pin positions: 0 is start, 3 cat
    // browse, 2 browse and 1 finish, while 9 matches no output and leaves no entry.
    for (uint8_t which : {uint8_t(0), uint8_t(3), uint8_t(2), uint8_t(9), uint8_t(1)}) {
        t.customize_output(which);
        if (which == 0) {
            EXPECT_TRUE(t.customizing);
        }
    }
    EXPECT_EQ(log, (std::vector<std::string>{"start", "cat browse", "browse", "finish"}));
    // Code 0 raised this flag, and by the time finish has been reported it is down again.
    EXPECT_FALSE(t.customizing);
    // No pin leads anywhere: no point to hang a weapon on, no price entity.
    EXPECT_FALSE(t.customize_point().is_alive());
    EXPECT_FALSE(t.customize_price_entity().is_alive());
    // The trigger hands out the address of its own list, not a copy.
    EXPECT_EQ(t.attachment_ids(), &t.attach_ids);
    for (pin_output* p : pins)
        p->reset();
}

TEST(trade_blocks, switchingOpensAndClosesTheShopOfItsType) {
    // Declared outside the inner scope so that it outlives the trigger, whose destruction still
    // has to reach it with a close.
    shop_ui ui;
    {
        trade_trigger t;
        t.trade_type = 1;
        // Stopping before anything was opened must log nothing, so the first entry is the open
        // from the start that follows.
        t.stop();
        t.start();
        EXPECT_EQ(ui.calls, (std::vector<std::string>{"open 1"})) << "a closed shop is not closed again";
        EXPECT_EQ(ui.listener, static_cast<trade_listener*>(&t));
        t.start();
        EXPECT_EQ(ui.calls.size(), 1u) << "opened once";
        // The window ends the trade through the listener: the trigger switches off, which closes.
        t.close();
        // Closing through the listener takes effect as a switch-off, so the deferred step is run
        // by hand before the close entry is expected.
        t.defer_unlink();
        EXPECT_EQ(ui.calls, (std::vector<std::string>{"open 1", "close 1"}));
        t.close();
        EXPECT_EQ(ui.calls.size(), 2u) << "an off trigger does not switch off again";
        ui.calls.clear();
        t.activate();
        // Switching on again opens the shop a second time. The scope then ends with the shop open,
        // so the close entry checked below comes from the destructor.
        t.defer_link();
    }
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"open 1", "close 1"})) << "a dying trade closes its shop";
    ui.calls.clear();
    trade_trigger off;
    off.deactivate();
    off.defer_unlink();
    // Drops whatever switching off may have logged, so that the check below sees the start alone.
    ui.calls.clear();
    off.start();
    EXPECT_TRUE(ui.calls.empty()) << "a script's start opens no shop of an off trigger";
}

TEST(trade_blocks, presetsStayWithinTheirRangeAndPropertiesReadBack) {
    trade_trigger t;
    t.preset_down();
    // Stepping down from 0 stays at 0 and does not wrap to a large number.
    EXPECT_EQ(t.preset, 0u);
    t.preset = 65535;
    t.preset_up();
    // The upper end holds in the same way: stepping up from 65535 neither passes it nor wraps to
    // 0. This value stays in the trigger and is part of what is saved below.
    EXPECT_EQ(t.preset, 65535u);
    t.trade_type = 1;
    t.charity = true;
    t.accrue = 0.25f;
    t.objects_count = 3;
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    t.save_props(*w);
    // The archive is finished before its bytes and length are taken for reading.
    w->finish();
    // The same bytes are read under two version numbers. Each pass has its own reader, starting at
    // the beginning, and a fresh trigger, so nothing carries over from the pass before.
    for (uint16_t version : {uint16_t(20), uint16_t(13)}) {
        trade_trigger back;
        ref_ptr<archive_stream> r = archive_reader_create({}, out->bytes(), uint32_t(out->content_length()));
        back.load_props(*r, version);
        EXPECT_EQ(back.trade_type, 1u) << version;
        EXPECT_EQ(back.preset, 65535u) << version;
        EXPECT_TRUE(back.charity_mode()) << version;
        EXPECT_FLOAT_EQ(back.cam_track_accrue(), 0.25f) << version;
        EXPECT_EQ(back.objects_count, 3u) << version;
        // Beyond the values, the reader must have met the keys it asked for, with no mismatch
        // counted under either version.
        EXPECT_EQ(r->key_mismatches(), 0u) << version;
    }
    trade_trigger c;
    c.copy_from(t);
    EXPECT_EQ(c.trade_type, 1u);
    EXPECT_TRUE(c.charity);
}

} // namespace

namespace {

struct pin_names {
    std::vector<std::string> names;
    // Has the plain function shape the enumeration expects; the user pointer carries the collector
    // back in. Names are kept in visiting order, since the test is about places.
    static void visit(void* user, void*, const char* name) {
        static_cast<pin_names*>(user)->names.push_back(name);
    }
};

} // namespace

// Each offered record adds its inputs after the presets' and its three pins at their places in the
// listing; the records' enable and disable inputs switch what is offered.
TEST(trade_blocks, objectRecordsListTheirPinsInTheirPlaces) {
    trade_trigger t;
    t.objects_count = 2;
    pin_names in, out;
    t.enumerate_inputs(&pin_names::visit, &in);
    t.enumerate_outputs(&pin_names::visit, &out);
    const std::vector<std::string> tail_in(in.names.end() - 4, in.names.end());
    EXPECT_EQ(tail_in, (std::vector<std::string>{"Enable Object 1", "Disable Object 1", "Enable Object 2",
                                                 "Disable Object 2"}));
    // Gives the index of the first match, or the size of the list if the name is absent, so a
    // missing pin shows up as a wrong place.
    const auto at = [&](const char* n) {
        return int(std::find(out.names.begin(), out.names.end(), n) - out.names.begin());
    };
    // The results fill places 0 to 6. Two records with an activate and a deactivate pin each take
    // 7 to 10, which puts the target at 11.
    EXPECT_EQ(at("Object 1 activate"), 7) << "right after the seven results";
    EXPECT_EQ(at("Object 2 deactivate"), 10);
    EXPECT_EQ(at("target"), 11);
    EXPECT_EQ(at("Object 1"), at("customize cat browse") + 1);
    EXPECT_EQ(at("Object 2") + 1, at("customize price entity"));
    // Eleven pins stand before the target, two are the records' object pins, one is the price
    // entity, and ten others make up the total of 24.
    EXPECT_EQ(int(out.names.size()), 11 + 10 + 2 + 1);
    // No linked entity: nothing is offered, whatever the records' switches say.
    EXPECT_EQ(t.object_count(), 0u);
    EXPECT_FALSE(t.object_at(0).is_alive());
    t.records[0].disable_input.input.invoke();
    EXPECT_EQ(t.records[0].enabled, 0u);
    t.records[0].enable_input.input.invoke();
    EXPECT_EQ(t.records[0].enabled, 1u);
}

namespace {

struct thing : ref_object {};

// An entity a record's "Object %d" leads to.
struct offered_thing {
    // Keeps the entity alive for as long as it is offered. It is declared before the reference
    // block and so exists when the constructor links the two.
    ref_ptr<thing> entity{new thing};
    vs_test::entity_ref_block ref;
    offered_thing() { ref.entity.set_object(entity.get()); }
};

} // namespace

// The browse remembers the record, not its place among the offered ones: disabling a record
// before it moves the places, and the deactivation still reaches the record that was browsed.
TEST(trade_blocks, browsingDeactivatesTheRecordBrowsedLastWhateverWasDisabledSince) {
    trade_trigger t;
    t.objects_count = 3;
    // Each record gets its trigger and a zero-based index, while the pin names count from one:
    // records[2] is "Object 3".
    for (uint32_t i = 0; i < 3; ++i)
        t.records[i].bind(&t, i);
    offered_thing things[3];
    std::vector<std::string> log;
    std::vector<fired> hits;
    std::vector<delegate> ds;
    hits.reserve(6);
    ds.reserve(6);
    for (int i = 0; i < 3; ++i) {
        t.records[i].object.push(&things[i].ref.in);
        for (int k = 0; k < 2; ++k) {
            // Name slots 3 and 4 are the activate and deactivate pins, matching k being 0 and 1 in
            // the choice of output below.
            hits.push_back(fired{&log, t.records[i].name(3 + k)});
            ds.emplace_back(&hits.back(), member_function<&fired::hit>());
            (k ? t.records[i].deactivate_out : t.records[i].activate_out).push(&ds.back());
        }
    }
    ASSERT_EQ(t.object_count(), 3u);
    // With all three offered, place 2 is "Object 3". Nothing was browsed before, so only its
    // activate output fires.
    t.browse_object(2);
    t.records[0].disable_input.input.invoke();
    ASSERT_EQ(t.object_count(), 2u);
    // With the first record disabled, the offered list is "Object 2", "Object 3", so place 0 now
    // means "Object 2". "Object 3" is deactivated first and then "Object 2" activated, though the
    // old place 2 no longer exists.
    t.browse_object(0);
    t.browse_object(0);
    EXPECT_EQ(log,
              (std::vector<std::string>{"Object 3 activate", "Object 3 deactivate", "Object 2 activate"}))
        << "browsing the same record again fires nothing";
    // These pins point at things and delegates declared after the trigger and destroyed before it,
    // so the links are cut while both ends still exist.
    for (trade_object_record& r : t.records) {
        r.object.reset();
        r.activate_out.reset();
        r.deactivate_out.reset();
    }
}
