// A level's render data in its phases: the model list, static models, sectors and portals read
// from the level's folder, and an unload that works once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "animation/tests/model/model_fixture.h"
#include "testing/log_recorder.h"
#include "urender/level/level_render_data.h"
#include "urender/models/mesh_server.h"
#include "urender/models/model_file.h"
#include "urender/models/visual.h"
#include "urender/settings/render_services.h"

namespace level_render_data_test_cases {

using bytes = std::vector<uint8_t>;

// The value goes in as it lies in memory. Braced floats and casts at the calls make sure of the
// width that the record needs.
template <class T> void put(bytes& b, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}
// The size written is that of the payload alone, so a reader can step over a record by its size
// without knowing the id.
void chunk(bytes& out, uint32_t id, const bytes& payload) {
    put(out, id);
    put(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

// The box is part of the header, at bytes 4 and 16. The tests read it back through box_max to tell
// one room from the other.
bytes header(uint8_t type, vec3f mn, vec3f mx) {
    bytes h(64, 0);
    h[0] = 17;
    h[1] = type;
    std::memcpy(&h[4], &mn, 12);
    std::memcpy(&h[16], &mx, 12);
    return h;
}

// A room is a part whose geometry lies in the level block: 4 vertices and 6 indices from the
// start. The two rooms share that range and differ in their box alone.
bytes room(float x0, float x1) {
    bytes out;
    chunk(out, mchunk_header, header(visual_static_part, {x0, 0, -5}, {x1, 3, 5}));
    bytes ref;
    for (uint32_t w : {3u, 0u, 4u, 0u, 6u})
        put(ref, w);
    chunk(out, mchunk_level_geometry, ref);
    return out;
}

// A small file with its own geometry, one triangle of zero bytes, for the models that the list
// names.
bytes part_file() {
    bytes out;
    chunk(out, mchunk_header, header(visual_static_part, {0, 0, 0}, {1, 1, 1}));
    bytes vx;
    put(vx, uint32_t(3));
    put(vx, uint32_t(3));
    vx.resize(vx.size() + 3 * 32);
    chunk(out, mchunk_vertices, vx);
    bytes ix;
    put(ix, uint32_t(3));
    ix.resize(ix.size() + 6);
    chunk(out, mchunk_indices, ix);
    return out;
}

bytes level_file() {
    bytes models, sectors, level;
    chunk(models, 0, room(-10, 0));
    chunk(models, 1, room(0, 10));
    // Sector i holds one inner record with the number i, the index of its model. That is why
    // sector 1 must end up with level model 1 as its geometry.
    for (uint32_t i = 0; i < 2; ++i) {
        bytes rec, sub;
        put(rec, i);
        chunk(sub, 2, rec);
        chunk(sectors, i, sub);
    }
    chunk(level, 3, models);
    chunk(level, 8, sectors);
    return level;
}

bytes portals_file() {
    bytes f, v, p;
    put(v, uint32_t(2));
    chunk(f, 0xFFFF, v);
    // The corner count comes before the corners. They lie in the plane x = 0, where the rooms from
    // -10 to 0 and from 0 to 10 meet, and within the height and depth of both. A terminated name
    // and a zero word follow.
    put(p, uint32_t(4));
    for (vec3f q : {vec3f{0, 0, -1}, vec3f{0, 2, -1}, vec3f{0, 2, 1}, vec3f{0, 0, 1}})
        put(p, q);
    p.insert(p.end(), {'d', 0});
    put(p, uint32_t(0));
    chunk(f, 0, p);
    return f;
}

bytes text(const char* s) {
    return bytes(s, s + std::strlen(s));
}

// Gives the loader a running engine without a task pool and writes down the phases as they are
// reported. The flag and the counter are handed out as pointers, so this object must live as long
// as it is registered.
struct phase_services : render_services {
    const char* command_line() override { return " "; }
    uint32_t processor_word() override { return 0; }
    uint32_t engine_state() override { return render_engine_running; }
    taskpool* tasks() override { return nullptr; }
    uint8_t* rendering_flag() override { return &flag; }
    uint32_t* frames_after_load() override { return &after; }
    void progress(const char* phase) override { phases.push_back(phase); }
    std::vector<std::string> phases;
    uint8_t flag = 0;
    uint32_t after = 0;
};

// Loads a listed model into the cache of the given server, where the next level looks for what it
// can inherit.
struct preload_through_cache : level_model_preloader {
    explicit preload_through_cache(mesh_server& s) : server(s) {}
    void preload(const char* name) override {
        model_load_request rq;
        rq.name = str_shared(name);
        rq.flags = model_use_cache;
        rq.server = &server;
        server.load_model(name, nullptr, rq);
    }
    mesh_server& server;
};

TEST(level_render_data, loadsInItsPhasesAndUnloadsOnce) {
    test_support::log_recorder log;
    // The yard lists a, the shed lists a and b, and the yard alone has a portal file. The second
    // load can therefore show a kept model, a new one and portals that must vanish.
    model_fixture::content tree({{"content\\maps\\yard\\level.pf", text("a\r\n")},
                                 {"content\\maps\\shed\\level.pf", text("a\nb")},
                                 {"content\\maps\\yard\\level.portals", portals_file()},
                                 {"content\\meshes\\a.model", part_file()},
                                 {"content\\meshes\\b.model", part_file()}});
    phase_services services;
    // The services are registered globally but live on this test's stack, so they are taken out
    // again before the test ends.
    render_set_services(&services);
    mesh_server server;
    level_render_data data(server);
    preload_through_cache preloader(server);
    level_render_inputs in;
    in.files = tree.fs.get();
    in.preloader = &preloader;
    const bytes level = level_file();

    data.load(level.data(), uint32_t(level.size()), "content\\maps\\yard\\", "demo\\yard", in);
    // This is checked before the second load, which reports into the same list.
    EXPECT_EQ(services.phases, (std::vector<std::string>{"render-wmarks", "render-lmap", "render-meshes",
                                                         "render-sectors", "render-tex_prefetch"}));
    EXPECT_TRUE(data.loaded());
    EXPECT_TRUE(log.has_line("* 1 models will be preloaded"));
    ASSERT_EQ(server.level_models().size(), 2u);
    // A reference to the sectors that data owns; it is used across the second load and after the
    // unload.
    sectors& s = data.level_sectors();
    ASSERT_EQ(s.sector_count(), 2u);
    EXPECT_EQ(s.portal_count(), 1u);
    // The pointers are compared, not the contents: the sector shares the model in the server's
    // table.
    EXPECT_EQ(s.sector_by_id(1)->geometry.get(), server.level_models()[1].get());
    EXPECT_NEAR(s.sector_by_id(1)->geometry->box_max.x, 10.0f, 1e-6f);

    // The next level shares a model with this one.
    log.clear();
    // Loading over a loaded level needs no unload from the caller. Of the list a is inherited and
    // b is loaded, which gives two cached models.
    data.load(level.data(), uint32_t(level.size()), "content\\maps\\shed\\", "demo\\shed", in);
    EXPECT_TRUE(log.has_line("* 1 models inherited from previous level"));
    EXPECT_TRUE(log.has_line("* 1 models will be preloaded"));
    EXPECT_EQ(server.cached_model_count(), 2u);
    EXPECT_EQ(s.portal_count(), 0u) << "the shed has no portal file";
    EXPECT_TRUE(s.linked());

    EXPECT_TRUE(data.unload());
    EXPECT_FALSE(data.unload()) << "the second unload has nothing to do";
    EXPECT_EQ(s.sector_count(), 0u);
    EXPECT_EQ(server.level_models().size(), 0u);
    EXPECT_FALSE(data.loaded());
    render_set_services(nullptr);
    // What is still cached goes after the level has let go of its own models, and the destruction
    // that was put off runs last.
    server.clear_models();
    server.destroy_pending();
}

} // namespace level_render_data_test_cases
