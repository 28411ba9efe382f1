#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "vs/blocks/engine_actions.h"
#include "vs/registry/block_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct recording_ops final : vs_engine_ops {
    vs_engine_ops* previous = vs_get_engine_ops();
    std::vector<std::string> calls;
    recording_ops() { vs_set_engine_ops(this); }
    ~recording_ops() { vs_set_engine_ops(previous); }
    void set_zone_layer(const str_shared& zone, const str_shared& layer) override {
        calls.push_back(std::string("layer ") + zone.c_str() + "/" + layer.c_str());
    }
    void set_view_distance(float distance, uint32_t time_ms) override {
        calls.push_back("view " + std::to_string(int(distance)) + " " + std::to_string(time_ms));
    }
    void set_portal_throughput(const str_shared& portal, float value, float seconds, bool culling) override {
        calls.push_back(std::string("portal ") + (portal.c_str() ? portal.c_str() : "") + " " +
                        std::to_string(int(value * 100)) + " " + std::to_string(int(seconds * 1000)) +
                        (culling ? " culled" : ""));
    }
};

template <class Write> ref_ptr<archive_stream> props(storage_ref& storage, Write write) {
    storage = storage_ref(memory_writer::create());
    ref_ptr<archive_stream> w(archive_writer_create(storage.get(), archive_stream::flag_unsized));
    vs_block::save_default_pos(*w);
    write(*w);
    w->finish();
    return archive_reader_create({}, storage->bytes(), storage->content_length());
}

vs_block* make(const char* name) {
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(make_clsid(name)));
    return f ? f->create() : nullptr;
}

TEST(engine_actions, theLayerBlockLowerCasesItsNamesAndAsksTheLevelOnActivation) {
    recording_ops ops;
    std::unique_ptr<vs_block> b(make("actions/engine/set env layer"));
    ASSERT_TRUE(b);
    auto& layer = static_cast<action_set_env_layer&>(*b);
    storage_ref storage;
    ref_ptr<archive_stream> r = props(storage, [](archive_stream& w) {
        str_shared zone("Yard_North"), name("STORM");
        io(w, "zone", zone);
        io(w, "layer", name);
    });
    layer.load_props(*r, 0);
    EXPECT_FALSE(r->failed());
    EXPECT_STREQ(layer.zone.c_str(), "yard_north");
    EXPECT_STREQ(layer.layer.c_str(), "storm");
    layer.activate_input.invoke();
    std::unique_ptr<vs_block> copy(block_registry::instance().find(layer.class_id())->clone(&layer));
    ASSERT_TRUE(copy);
    static_cast<action_set_env_layer&>(*copy).activate();
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"layer yard_north/storm", "layer yard_north/storm"}));
}

TEST(engine_actions, theViewDistanceBlockKeepsItsDefaultsUntilReadAndHandsThemOn) {
    recording_ops ops;
    std::unique_ptr<vs_block> b(make("actions/engine/view distance"));
    ASSERT_TRUE(b);
    auto& view = static_cast<action_view_distance&>(*b);
    view.activate_input.invoke();
    storage_ref storage;
    ref_ptr<archive_stream> r = props(storage, [](archive_stream& w) {
        float d = 600.0f;
        uint32_t t = 0;
        io(w, "distance", d);
        io(w, "time", t);
    });
    view.load_props(*r, 0);
    EXPECT_FALSE(r->failed());
    view.activate_input.invoke();
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"view 250 500", "view 600 0"}));
    vs_set_engine_ops(nullptr);
    view.activate(); // nothing installed: nothing happens
    EXPECT_EQ(ops.calls.size(), 2u);
}

TEST(engine_actions, thePortalThroughputBlockReadsItsOpeningAndFadesIt) {
    recording_ops ops;
    std::unique_ptr<vs_block> b(make("actions/engine/portal throughput"));
    ASSERT_TRUE(b);
    auto& portal = static_cast<action_portal_throughput&>(*b);
    portal.activate_input.invoke();
    storage_ref storage;
    ref_ptr<archive_stream> r = props(storage, [](archive_stream& w) {
        str_shared name("yard_door");
        float value = 0.0f, seconds = 0.5f;
        bool culling = false;
        io(w, "portal_name", io_tagged(archive_string_kind::choose, name));
        io(w, "throughput", value);
        io(w, "transition_time", seconds);
        io(w, "geom_culling", culling);
    });
    portal.load_props(*r, 0);
    EXPECT_FALSE(r->failed());
    portal.activate_input.invoke();
    std::unique_ptr<vs_block> copy(block_registry::instance().find(portal.class_id())->clone(&portal));
    ASSERT_TRUE(copy);
    static_cast<action_portal_throughput&>(*copy).activate();
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"portal  100 1000 culled", "portal yard_door 0 500",
                                                   "portal yard_door 0 500"}));
}

} // namespace
