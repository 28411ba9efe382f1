#include "vs/blocks/triggers/navi_triggers.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "testing/log_recorder.h"
#include "vs/registry/block_registry.h"
#include "vs/u_vs_core/block_fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using list = std::vector<std::string>;

struct named_pin {
    std::string name;
    void* pin;
};

std::vector<named_pin> pins_of(vs_block& b, bool outputs) {
    std::vector<named_pin> out;
    auto take = [](void* u, void* p, const char* n) {
        static_cast<std::vector<named_pin>*>(u)->push_back({n, p});
    };
    if (outputs)
        b.enumerate_outputs(take, &out);
    else
        b.enumerate_inputs(take, &out);
    return out;
}

list names_of(vs_block& b, bool outputs) {
    list out;
    for (const named_pin& p : pins_of(b, outputs))
        out.push_back(p.name);
    return out;
}

// Calls the input of that name.
void call_input(vs_block& b, const std::string& name) {
    for (const named_pin& p : pins_of(b, false))
        if (p.name == name) {
            static_cast<delegate*>(p.pin)->invoke();
            return;
        }
    ADD_FAILURE() << "no input " << name;
}

std::vector<uint8_t> bytes_of(const std::function<void(archive_stream&)>& write) {
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    write(*w);
    w->finish();
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

bool load(vs_block& b, const std::vector<uint8_t>& bytes, uint16_t version = 20) {
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    b.load_props(*r, version);
    return !r->failed() && r->bytes_left(0) == 0;
}

// A navi trigger's keyed record: count objects, with or without the entity keys.
std::vector<uint8_t> navi_record(uint32_t pre, uint32_t count, bool entity_keys) {
    return bytes_of([&](archive_stream& w) {
        uint16_t pos = 0;
        bool active = true;
        int32_t current = 1;
        io(w, "posx", pos);
        io(w, "posy", pos);
        io(w, "active", active);
        io(w, "current_object", current);
        io(w, "objects_count_pre", pre);
        for (uint32_t i = 1; i <= count; ++i) {
            str_shared name(("object " + std::to_string(i)).c_str()),
                entity(("entity " + std::to_string(i)).c_str());
            uobject_link none;
            io(w, ("object_" + std::to_string(i) + "_name").c_str(), name);
            io(w, ("object_" + std::to_string(i) + "_link").c_str(), io_link(none));
            if (!entity_keys) continue;
            io(w, ("entity_" + std::to_string(i) + "_name").c_str(), entity);
            io(w, ("entity_" + std::to_string(i) + "_link").c_str(), io_link(none));
        }
        io(w, "objects_count", count);
        bool ignore = false;
        io(w, "ignore_select_input", ignore);
    });
}

TEST(navi_triggers, aFreshNaviListsOnlyItsFixedPins) {
    navi_trigger n;
    EXPECT_EQ(names_of(n, false), (list{"activate", "deactivate", "Force use"}));
    EXPECT_EQ(names_of(n, true), (list{"target", "Back"}));
    navi_trigger_use u;
    EXPECT_EQ(names_of(u, true), (list{"target"}));
    EXPECT_EQ(u.current_object, 0xFFFFFFFFu) << "set to a defined value";
    spectator_trigger s;
    EXPECT_EQ(names_of(s, false), (list{"activate", "deactivate", "Camera reset"}));
    EXPECT_EQ(names_of(s, true), (list{"target", "Deactivated"}));
}

TEST(navi_triggers, aClonedNaviHasSelectionRecordsOfItsOwn) {
    auto source = std::make_unique<navi_trigger>();
    ASSERT_TRUE(load(*source, navi_record(3, 3, true)));
    EXPECT_EQ(names_of(*source, false), (list{"activate", "deactivate", "Select object 1", "Select object 2",
                                              "Select object 3", "Force use"}));
    EXPECT_EQ(names_of(*source, true),
              (list{"Object 1 activate", "Object 1 deactivate", "Object 1 use", "Object 2 activate",
                    "Object 2 deactivate", "Object 2 use", "Object 3 activate", "Object 3 deactivate",
                    "Object 3 use", "target", "Back"}));
    EXPECT_STREQ(source->object_entries[2]->entity_name.c_str(), "entity 3");
    block_factory_of<navi_trigger> f;
    std::unique_ptr<vs_block> c(f.clone(source.get()));
    auto& copy = *static_cast<navi_trigger*>(c.get());
    ASSERT_EQ(copy.select_inputs.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_NE(copy.select_inputs[i], source->select_inputs[i]);
        EXPECT_EQ(copy.select_inputs[i]->select.index, int32_t(i));
        EXPECT_EQ(copy.select_inputs[i]->select.block, &copy);
    }
    EXPECT_EQ(copy.object_entries[1]->object_name.c_str(), source->object_entries[1]->object_name.c_str());
    source.reset();
    call_input(copy, "Select object 2");
    EXPECT_EQ(copy.last_selected, 1) << "the clone's record reports its index";
}

TEST(navi_triggers, entityKeysAreReadFromVersionFourOnly) {
    navi_trigger old_one, new_one;
    EXPECT_TRUE(load(old_one, navi_record(2, 2, false), 3));
    EXPECT_TRUE(load(new_one, navi_record(2, 2, true), 4));
    ASSERT_EQ(old_one.object_entries.size(), 2u);
    EXPECT_TRUE(old_one.object_entries[1]->entity_name.empty());
    EXPECT_STREQ(new_one.object_entries[1]->entity_name.c_str(), "entity 2");
}

TEST(navi_triggers, aStoredSelectionPastTheObjectsReadsNone) {
    // The record selects object 1 (the second).
    struct row {
        uint32_t count;
        int32_t current;
    };
    for (const row& r : {row{2, 1}, row{1, -1}, row{0, -1}}) {
        navi_trigger n;
        load(n, navi_record(r.count, r.count, true));
        EXPECT_EQ(n.current_object, r.current) << r.count << " objects";
    }
}

TEST(navi_triggers, countsPastTheLimitOrTheBytesLeftAreRefused) {
    test_support::log_recorder log;
    navi_trigger n;
    ASSERT_TRUE(load(n, navi_record(2, 2, true)));
    for (uint32_t pre : {70000u, 60000u}) {
        navi_trigger back;
        load(back, navi_record(2, 2, true));
        load(back, navi_record(pre, 0, true));
        EXPECT_EQ(back.object_entries.size(), 2u) << pre << ": the records stay";
        EXPECT_EQ(back.objects_count, 2u);
        EXPECT_TRUE(log.has_line("! script '': block 0 (''): objects_count_pre " + std::to_string(pre) +
                                 " too large"))
            << ::testing::PrintToString(log.lines());
    }
    spectator_cameras cams;
    const std::vector<uint8_t> huge = bytes_of([](archive_stream& w) {
        uint16_t pos = 0;
        bool active = true;
        int32_t current = 0;
        uint32_t pre = 0xFFFFFFFFu;
        io(w, "posx", pos);
        io(w, "posy", pos);
        io(w, "active", active);
        io(w, "current_object", current);
        io(w, "values_count_pre", pre);
    });
    load(cams, huge);
    EXPECT_EQ(cams.camera_count(), 0u);
    EXPECT_TRUE(log.has_line("! script '': block 0 (''): values_count_pre 4294967295 too large"));
}

TEST(navi_triggers, spectatorCamerasTakeHalfTheFirstCountUntilTheFinalOne) {
    spectator_cameras cams;
    const std::vector<uint8_t> record = bytes_of([](archive_stream& w) {
        uint16_t pos = 0;
        bool active = true;
        int32_t current = 0;
        uint32_t pre = 6, count = 2;
        io(w, "posx", pos);
        io(w, "posy", pos);
        io(w, "active", active);
        io(w, "current_object", current);
        io(w, "values_count_pre", pre);
        for (int i = 1; i <= 3; ++i) {
            str_shared name(("cam " + std::to_string(i)).c_str());
            io(w, ("object_" + std::to_string(i) + "_name").c_str(), name);
        }
        io(w, "values_count", count);
    });
    EXPECT_TRUE(load(cams, record));
    EXPECT_EQ(cams.camera_count(), 2u) << "three while the names are read, then the final count";
    EXPECT_EQ(names_of(cams, true), (list{"target", "Camera 0", "Camera 1"}));
    ASSERT_TRUE(cams.resize_cameras(3));
    EXPECT_EQ(names_of(cams, false),
              (list{"activate", "deactivate", "Next camera", "Prev camera", "On 0", "Off 0", "On 1", "Off 1",
                    "On 2", "Off 2", "Activate 0", "Activate 1", "Activate 2"}));
    call_input(cams, "Off 1");
    EXPECT_EQ(cams.cameras[0]->off, 0u);
    EXPECT_EQ(cams.cameras[1]->off, 1u);
    EXPECT_EQ(cams.cameras[2]->off, 0u);
    block_factory_of<spectator_cameras> f;
    std::unique_ptr<vs_block> c(f.clone(&cams));
    auto& copy = *static_cast<spectator_cameras*>(c.get());
    ASSERT_EQ(copy.camera_count(), 3u);
    EXPECT_EQ(copy.cameras[1]->off, 1u);
    EXPECT_EQ(copy.cameras[1]->off_input.block, &copy);
}

TEST(navi_triggers, aCoopPersonLocksAndUnlocksByItsOwnInputs) {
    coop_person_trigger coop;
    EXPECT_EQ(names_of(coop, false), (list{"activate", "deactivate", "Lock 0", "Unlock 0", "Lock 1",
                                           "Unlock 1", "Lock 2", "Unlock 2", "Lock 3", "Unlock 3"}));
    call_input(coop, "Lock 2");
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(coop.persons[i].locked, i == 2 ? 1u : 0u) << i;
    block_factory_of<coop_person_trigger> f;
    std::unique_ptr<vs_block> c(f.clone(&coop));
    auto& copy = *static_cast<coop_person_trigger*>(c.get());
    EXPECT_EQ(copy.persons[2].locked, 1u);
    call_input(copy, "Unlock 2");
    EXPECT_EQ(copy.persons[2].locked, 0u);
    EXPECT_EQ(coop.persons[2].locked, 1u) << "the clone's inputs are its own";
}

} // namespace
